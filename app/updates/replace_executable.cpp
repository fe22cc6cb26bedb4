/*
 * Replaces a file by writing a complete sibling and renaming it over the target, so that whoever
 * opens the path finds either the old bytes or the new ones. Steps up to the rename report failure
 * and leave the target alone; syncing the folder afterwards is best effort, since the replacement
 * has already happened.
 */
#include "app/updates/replace_executable.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/crypto/random.hpp"
#include "base/fs/unique_fd.hpp"
#include "base/os_error.hpp"
#include "base/text/concat.hpp"

namespace app::updates {
namespace {

std::unexpected<std::string> failed(const std::filesystem::path& target, int error) {
  return std::unexpected("could not replace " + target.string() + ": " + base::os_error_text(error));
}

// write() may take only part of the bytes or be interrupted by a signal; the loop goes on with
// what is left.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::expected<void, std::string> replace_executable(const std::filesystem::path& installed, std::string_view bytes) {
  // A link to the executable stays a link; the file it names is replaced.
  std::error_code error;
  const auto target = std::filesystem::canonical(installed, error);
  if (error) return failed(installed, error.value());
  struct stat old {};
  if (::stat(target.c_str(), &old) != 0) return failed(target, errno);
  const auto suffix = base::crypto::random_hex(8);
  if (!suffix) return failed(target, suffix.error().value());
  const auto temporary = target.parent_path() / base::text::concat({".", target.filename().string(), ".update-", *suffix});
  // O_EXCL refuses a name that already exists, links included. The mode is only provisional, as
  // the umask applies to it; fchmod sets the old file's exact bits below.
  const base::fs::UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700));
  if (!fd) return failed(target, errno);
  // The error arrives by value, so the unlink can change errno without altering the reported
  // cause.
  const auto abandon = [&](int error) {
    ::unlink(temporary.c_str());
    return failed(target, error);
  };
  // The sync must come before the rename; otherwise a crash could leave the new name on a file
  // whose bytes never reached the disk.
  if (!write_all(fd.get(), bytes) || ::fchmod(fd.get(), old.st_mode & 07777) != 0 || ::fsync(fd.get()) != 0) {
    return abandon(errno);
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) return abandon(errno);
  // The rename itself reaches the disk with the folder.
  if (const base::fs::UniqueFd folder(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); folder) {
    ::fsync(folder.get());
  }
  return {};
}

}  // namespace app::updates
