/*
 * Puts whole texts into owner-only files, either through a temporary file renamed over the target
 * or by rewriting the target itself. The atomic way makes the folder private, picks an unused name
 * in it, then writes, flushes, closes and renames in that order, and removes the temporary file
 * when one of these steps fails. Both ways share write_all and the retry of calls that a signal
 * cut short. System errors come back as a StoreError with the caller's action and the path the
 * failing step worked on.
 */
#include "store/atomic.hpp"

#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/crypto/random.hpp"
#include "base/try.hpp"
#include "store/files.hpp"

namespace store::atomic {
namespace {

constexpr int kNameAttempts = 32;
constexpr std::size_t kNameBytes = 8;
// Keeps the count of one write within an int. A content of 3,000,000,000 bytes is first offered as
// 2,147,483,647; if all of that is taken, the next round offers the remaining 852,516,353.
constexpr std::size_t kLargestWrite = INT_MAX;

// Has to be read straight after the failed call, since a later library or system call may
// overwrite errno.
std::error_code last_error() { return {errno, std::system_category()}; }

StoreError io_error(std::string_view action, const std::filesystem::path& path, std::error_code code) {
  return StoreError::io(std::string(action), path, code);
}

// `call` must report failure as a negative result with the reason in errno; any failure but EINTR
// is handed back with errno still set for last_error().
template <class F>
int retry_interrupted(F&& call) {
  int result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

}  // namespace

std::expected<void, std::error_code> write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const std::size_t length = std::min(content.size(), kLargestWrite);
    const ssize_t written = ::write(fd, content.data(), length);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return std::unexpected(last_error());
    // A return of zero sets no errno and could repeat without end, so it gets an error of its own.
    if (written == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    // A short write is normal: only the part the system took is dropped, and the loop offers the
    // rest.
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, std::error_code> flush_to_disk(int fd) {
#ifdef F_FULLFSYNC
  if (retry_interrupted([&] { return ::fcntl(fd, F_FULLFSYNC); }) < 0) return std::unexpected(last_error());
#else
  if (retry_interrupted([&] { return ::fsync(fd); }) < 0) return std::unexpected(last_error());
#endif
  return {};
}

namespace {

// Picks a temporary name nothing stands at yet, or answers the error for the folder.
std::expected<std::filesystem::path, StoreError> free_temporary_name(const std::filesystem::path& folder,
                                                                     std::string_view prefix,
                                                                     std::string_view suffix,
                                                                     std::string_view action,
                                                                     const NameSource& names) {
  // A taken name costs one attempt, while a failing name source ends the search at once. The limit
  // matters for a source that keeps repeating itself, which would otherwise loop forever.
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    auto hex = names();
    if (!hex) return std::unexpected(io_error(action, folder, hex.error()));
    auto candidate = folder / (std::string(prefix) + *hex + std::string(suffix));
    struct stat info {};
    if (::stat(candidate.c_str(), &info) != 0) return candidate;
  }
  StoreError error = io_error(action, folder, std::make_error_code(std::errc::file_exists));
  // Relies on StoreError::io giving the Io alternative; std::get throws on another one.
  std::get<StoreError::Io>(error.value).detail = "no free temporary file name";
  return std::unexpected(std::move(error));
}

// Steps from opening the temporary file to the target's final mode; the caller removes the temporary
// file when this fails.
std::expected<void, StoreError> write_and_rename(const std::filesystem::path& temporary,
                                                 const std::filesystem::path& path, std::string_view content,
                                                 std::string_view action) {
  // Created exclusively and owner-only at once, so the content is never readable by others.
  const int fd = retry_interrupted(
      [&] { return ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); });
  if (fd < 0) return std::unexpected(io_error(action, temporary, last_error()));
  // The code is taken as an argument, so errno has been read before close can change it.
  auto fail = [&](std::error_code code) {
    ::close(fd);
    return std::unexpected(io_error(action, temporary, code));
  };
  // The umask can take bits away from the mode given to open: a umask of 0200 would leave 0400.
  // Setting the mode again gives exactly 0600.
  if (retry_interrupted([&] { return ::fchmod(fd, 0600); }) < 0) return fail(last_error());
  if (auto written = write_all(fd, content); !written) return fail(written.error());
  // Has to come before the rename; otherwise a crash could leave the target's name on a file whose
  // data never reached the disk.
  if (auto flushed = flush_to_disk(fd); !flushed) return fail(flushed.error());
  // An interrupted close is not retried, because the descriptor may already be released and its
  // number in use elsewhere. The content was flushed before, so EINTR counts as success.
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(io_error(action, temporary, last_error()));
  // Works as one step because both names are in the same folder. From here on errors name the
  // target, no longer the temporary file.
  if (::rename(temporary.c_str(), path.c_str()) != 0) return std::unexpected(io_error(action, path, last_error()));
  if (retry_interrupted([&] { return ::chmod(path.c_str(), 0600); }) < 0) {
    return std::unexpected(io_error(action, path, last_error()));
  }
  return {};
}

}  // namespace

std::expected<void, StoreError> write_atomic(const std::filesystem::path& path, std::string_view content,
                                             std::string_view prefix, std::string_view suffix,
                                             std::string_view action) {
  return write_atomic(path, content, prefix, suffix, action, [] { return base::crypto::random_hex(kNameBytes); });
}

std::expected<void, StoreError> write_atomic(const std::filesystem::path& path, std::string_view content,
                                             std::string_view prefix, std::string_view suffix,
                                             std::string_view action, const NameSource& names) {
  std::filesystem::path folder = path.parent_path();
  // A bare file name has an empty parent path; the folder to secure and to write in is then the
  // current directory.
  if (folder.empty()) folder = ".";
  TRY(ensure_directory(folder));
  const auto temporary = TRY(free_temporary_name(folder, prefix, suffix, action, names));
  auto written = write_and_rename(temporary, path, content, action);
  if (!written) ::unlink(temporary.c_str());
  return written;
}

std::expected<void, StoreError> write_in_place(const std::filesystem::path& path, std::string_view content,
                                               std::string_view action) {
  const int fd = retry_interrupted([&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600); });
  if (fd < 0) return std::unexpected(io_error(action, path, last_error()));
  auto fail = [&](std::error_code code) {
    ::close(fd);
    return std::unexpected(io_error(action, path, code));
  };
  if (auto written = write_all(fd, content); !written) return fail(written.error());
  // The mode given to open counts only for a file it creates; this brings one that already existed
  // to 0600 as well.
  if (retry_interrupted([&] { return ::fchmod(fd, 0600); }) < 0) return fail(last_error());
  ::close(fd);
  return {};
}

std::expected<void, StoreError> ensure_directory(const std::filesystem::path& path) {
  if (auto made = files::create_private_directories(path); !made) {
    return std::unexpected(io_error("create directory", path, made.error()));
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(io_error("secure directory", path, last_error()));
  // Only group and other bits trigger the change: 0755 & 077 is 055, so the folder becomes 0700,
  // while 0500 gives 0 and stays as it is.
  if ((info.st_mode & 077) != 0 && retry_interrupted([&] { return ::chmod(path.c_str(), 0700); }) < 0) {
    return std::unexpected(io_error("secure directory", path, last_error()));
  }
  return {};
}

}  // namespace store::atomic
