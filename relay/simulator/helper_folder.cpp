/*
 * Picks the folder for the helpers' state files, taking the runtime folder only if it passes a
 * check of type, owner and mode.
 */
#include "relay/simulator/helper_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace relay::simulator {

namespace {

bool only_mine(const std::filesystem::path& folder) {
  struct stat info {};
  // lstat looks at a link itself, so S_ISDIR refuses a link even to a good folder.
  return folder.is_absolute() && ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         info.st_uid == ::geteuid() && (info.st_mode & 0777) == 0700;
}

}  // namespace

std::filesystem::path helper_folder(const std::filesystem::path& support) {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && only_mine(runtime)) return runtime;
  return support / "simulator";
}

}  // namespace relay::simulator
