/*
 * Both path functions end in read_descriptor, which gathers the bytes in chunks of up to 64 KiB; a
 * failed call comes back as its errno.
 */
#include "base/fs/read_file.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "base/fs/unique_fd.hpp"

namespace base::fs {
namespace {

// Call it right after the failed call, before anything else can change errno.
std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
  return read_file_prefix(path, std::string().max_size());
}

std::expected<std::string, std::error_code> read_file_prefix(const std::filesystem::path& path, std::size_t limit) {
  int opened;
  do {
    opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (opened < 0 && errno == EINTR);
  if (opened < 0) return std::unexpected(last_error());
  const base::fs::UniqueFd fd(opened);
  return read_descriptor(fd.get(), limit);
}

std::expected<std::string, std::error_code> read_descriptor(int fd, std::size_t limit) {
  std::string content;
  char buffer[65536];
  while (content.size() < limit) {
    // With a limit of 70000, a full first read of 65536 leaves at most 4464 for the next, so
    // content never passes the limit.
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - content.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_error());
    if (n == 0) return content;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

}  // namespace base::fs
