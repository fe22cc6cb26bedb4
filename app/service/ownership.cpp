/*
 * Prepares the support folder, then opens and locks a file in it; the returned object keeps the
 * descriptor and so the lock.
 */
#include "app/service/ownership.hpp"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "base/os_error.hpp"

namespace app::service {

std::expected<Ownership, std::string> Ownership::acquire(const std::filesystem::path& support) {
  std::error_code error;
  std::filesystem::create_directories(support, error);
  if (error) return std::unexpected(base::os_error_text(error));
  // Applied to an existing folder too, whose mode create_directories leaves alone.
  if (::chmod(support.c_str(), 0700) != 0) return std::unexpected(base::last_os_error_text());

  // Close-on-exec matters for the lock: a program started by the service would otherwise inherit
  // the descriptor and could hold the lock after the service ends.
  base::fs::UniqueFd file(::open((support / kLockFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!file) return std::unexpected(base::last_os_error_text());
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    // Read at once, before building the message can change errno.
    const bool held = errno == EWOULDBLOCK;
    return std::unexpected(std::string("coding service already owned: lock acquisition failed ") +
                           (held ? "because the operation would block" : "due to I/O error"));
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(base::last_os_error_text());
  return Ownership(std::move(file), info.st_uid);
}

}  // namespace app::service
