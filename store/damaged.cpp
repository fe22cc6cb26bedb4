#include "store/damaged.hpp"

#include <cerrno>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fs/unique_fd.hpp"
#include "base/try.hpp"

namespace store::damaged {
namespace {

// Names beyond this many mean something keeps damaging the file; stop rather than fill the folder.
constexpr int kMostNames = 100;

std::string stamp(std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

// The copy is a support file like any other, whatever mode the damaged one had. A symbolic link has no
// mode of its own and is left as it is.
std::expected<void, StoreError> make_owner_only(const std::filesystem::path& file) {
  const base::fs::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd && errno == ELOOP) return {};
  if (!fd || ::fchmod(fd.get(), 0600) != 0) return std::unexpected(StoreError::io("keep damaged file", file, errno));
  return {};
}

}  // namespace

std::expected<std::filesystem::path, StoreError> set_aside(const std::filesystem::path& file,
                                                           std::chrono::system_clock::time_point now) {
  TRY(make_owner_only(file));
  const std::string base = file.native() + ".damaged-" + stamp(now);
  for (int number = 1; number <= kMostNames; ++number) {
    const std::filesystem::path aside = number == 1 ? base : base + "-" + std::to_string(number);
    // A hard link never replaces anything, unlike rename; the old name goes only once the new one exists.
    if (::link(file.c_str(), aside.c_str()) == 0) {
      ::unlink(file.c_str());
      return aside;
    }
    if (errno == EPERM || errno == EOPNOTSUPP) {
      // The file system has no hard links: rename, after making sure the name is free.
      struct stat info {};
      if (::lstat(aside.c_str(), &info) == 0) continue;
      if (::rename(file.c_str(), aside.c_str()) == 0) return aside;
    }
    if (errno != EEXIST) return std::unexpected(StoreError::io("keep damaged file", aside, errno));
  }
  return std::unexpected(StoreError::io("keep damaged file", file, EEXIST));
}

}  // namespace store::damaged
