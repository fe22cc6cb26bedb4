/*
 * Judges and reads one file of a chat without letting a final link lead out of the root. Both
 * entry points look at the path with `lstat` first, so that a link is seen as such and its real
 * target is checked by `link_target`. `read_limited` then opens the file, judges the open
 * descriptor again and passes it to `read_at_most`, which enforces the limit on the bytes that
 * really arrive.
 */
#include "pi/documents/file.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fs/unique_fd.hpp"
#include "base/try.hpp"
#include "pi/documents/errors.hpp"
#include "pi/documents/path.hpp"
#include "pi/documents/real_path.hpp"

namespace pi::documents {
namespace {

// A link is followed only when its real target stays inside the root.
std::expected<std::filesystem::path, error::Error> link_target(const std::filesystem::path& root,
                                                               const std::filesystem::path& link,
                                                               std::string_view relative) {
  // Components are compared as text, so `root` must itself be free of links; otherwise a real
  // target inside it would not match.
  auto real = real_path(link);
  if (!real) return std::unexpected(io_error(real.error(), relative));
  if (!within_root(root, *real)) return std::unexpected(refused(kOutsideRoot));
  return std::move(*real);
}

// Empty for a path outside the root, which `io_error` then words as the working directory, so the
// absolute path does not get into a message.
std::string display_path(const std::filesystem::path& root, const std::filesystem::path& path) {
  if (!within_root(root, path)) return {};
  return path.lexically_relative(root).string();
}

// `size` only sets how much memory is reserved; `limit` decides.
std::expected<std::string, error::Error> read_at_most(int fd, std::uint64_t size, std::uint64_t limit,
                                                      std::string_view too_large) {
  std::string bytes;
  bytes.reserve(size + 1);
  char buffer[64 * 1024];
  while (bytes.size() <= limit) {
    // Asks for one byte beyond the limit to tell a full file from a longer one. With a limit of
    // 10, the first read wants 11 bytes: if 10 arrive, the next read wants 1 and gets 0, so the
    // file is returned; if 11 arrive, the loop ends and the file is refused.
    const std::size_t wanted = std::min<std::uint64_t>(sizeof buffer, limit + 1 - bytes.size());
    const ssize_t got = ::read(fd, buffer, wanted);
    // A signal interrupted the read before any data came, so it is simply tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(refused_by_os(last_os_error()));
    if (got == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  // The file grew past the limit after its size was checked.
  return std::unexpected(refused(too_large));
}

}  // namespace

std::expected<std::uint64_t, error::Error> regular_file(const std::filesystem::path& root,
                                                        const std::filesystem::path& path, std::string_view relative) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::unexpected(io_error(last_os_error(), relative));
  if (S_ISREG(info.st_mode)) return static_cast<std::uint64_t>(info.st_size);
  if (!S_ISLNK(info.st_mode)) return std::unexpected(refused(kNotRegularFile));
  const std::filesystem::path target = TRY(link_target(root, path, relative));
  // `info` still describes the link itself, whose size is not the file's; it is filled again from
  // the target.
  if (::stat(target.c_str(), &info) != 0) return std::unexpected(io_error(last_os_error(), relative));
  if (!S_ISREG(info.st_mode)) return std::unexpected(refused(kNotRegularFile));
  return static_cast<std::uint64_t>(info.st_size);
}

std::expected<std::string, error::Error> read_limited(const std::filesystem::path& root,
                                                      const std::filesystem::path& path, std::uint64_t limit,
                                                      std::string_view too_large) {
  const std::string relative = display_path(root, path);
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::unexpected(io_error(last_os_error(), relative));
  if (S_ISLNK(info.st_mode)) {
    // Only the check matters here: the target is discarded, and the open below follows the link
    // itself.
    TRY(link_target(root, path, relative));
  } else if (!S_ISREG(info.st_mode)) {
    return std::unexpected(refused(kNotRegularFile));
  }
  // Not blocking: a link to a FIFO inside the root would otherwise hang the open, and the documents
  // lock with it. Reads of a regular file ignore the flag.
  base::fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::unexpected(io_error(last_os_error(), relative));
  // The path may lead to another file than the one `lstat` saw, and for a link the target's type
  // is still unknown, so type and size are taken from the descriptor that will be read.
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(refused_by_os(last_os_error()));
  if (!S_ISREG(info.st_mode)) return std::unexpected(refused(kNotRegularFile));
  if (static_cast<std::uint64_t>(info.st_size) > limit) return std::unexpected(refused(too_large));
  return read_at_most(fd.get(), static_cast<std::uint64_t>(info.st_size), limit, too_large);
}

}  // namespace pi::documents
