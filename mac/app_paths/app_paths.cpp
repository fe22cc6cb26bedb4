/*
 * Reads a process's executable path and name from its /proc directory, each independently of the
 * other.
 */
#include "mac/app_paths/app_paths.hpp"

#include <filesystem>
#include <string>

#include "base/fs/read_file.hpp"
#include "base/text/utf8.hpp"

namespace mac::app_paths {

std::expected<AppPaths, MacError> app_paths(std::int32_t pid) {
  namespace fs = std::filesystem;
  const fs::path process = fs::path("/proc") / std::to_string(pid);
  std::error_code error;
  // With the error code, a failed lookup does not throw and counts as no such process.
  if (pid <= 0 || !fs::is_directory(process, error)) {
    return std::unexpected(MacError::Unavailable{"no running application for pid " + std::to_string(pid)});
  }
  AppPaths paths;
  // Either can be unreadable (another user's process, a zombie): that field stays empty.
  if (auto executable = fs::read_symlink(process / "exe", error); !error) paths.executable_path = base::text::decode_utf8_lossy(executable.string());
  if (auto name = base::fs::read_file(process / "comm")) {
    // The kernel ends comm with a newline that is not part of the name.
    if (name->ends_with('\n')) name->pop_back();
    // A long name is cut by bytes, possibly inside a UTF-8 character, which lossy decoding
    // tolerates.
    paths.localized_name = base::text::decode_utf8_lossy(*name);
  }
  return paths;
}

}  // namespace mac::app_paths
