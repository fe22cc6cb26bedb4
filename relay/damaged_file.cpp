/*
 * Reads a file and stores its bytes beside it under the first free numbered name, unless a copy
 * met on the way already holds them. Reading comes first, so nothing is created when the file
 * cannot be opened. Each name is claimed by creating it exclusively; a taken name leads to a
 * comparison and then to the next number. The writing helper reports its failures through errno,
 * which the caller reads at once.
 */
#include "relay/damaged_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>

#include "base/os_error.hpp"

namespace relay {
namespace {

// Copies beyond this many mean something keeps damaging the file; stop rather than fill the folder.
constexpr int kMaxCopies = 20;

std::optional<std::string> read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  // An empty file inserts nothing, which sets a fail bit on `bytes` but not on `in`, so it is read
  // as an empty string.
  bytes << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(bytes).str();
}

// For "a.json", number 1 gives "a.json.damaged" and number 2 gives "a.json.damaged.2".
std::filesystem::path copy_name(const std::filesystem::path& file, int number) {
  std::string name = file.string() + ".damaged";
  if (number > 1) name += "." + std::to_string(number);
  return name;
}

// Creates `path` owner-only, failing when it exists; false with errno set on failure.
bool write_new(const std::filesystem::path& path, const std::string& bytes) {
  // O_EXCL tests and creates in one step, so an earlier copy is not overwritten even if it appears
  // just before this call.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    written += static_cast<std::size_t>(n);
  }
  if (written < bytes.size()) {
    // Closing and unlinking can change errno, so the error of the write is saved first and put
    // back after them.
    const int error = errno;
    ::close(fd);
    ::unlink(path.c_str());
    errno = error;
    return false;
  }
  // Flushed to disk before success is reported, because the caller may then overwrite the
  // original.
  const bool synced = ::fsync(fd) == 0;
  const int error = errno;
  const bool closed = ::close(fd) == 0;
  if (synced && closed) return true;
  if (!synced) errno = error;
  ::unlink(path.c_str());
  return false;
}

}  // namespace

std::expected<std::filesystem::path, std::string> keep_damaged_copy(const std::filesystem::path& file) {
  // Cleared so that an old error from an earlier call is not given as the reason.
  errno = 0;
  const auto bytes = read_whole(file);
  if (!bytes) return std::unexpected("read damaged file " + file.string() + ": " + base::os_error_text(errno));
  for (int number = 1; number <= kMaxCopies; ++number) {
    const auto copy = copy_name(file, number);
    if (write_new(copy, *bytes)) return copy;
    // Only a taken name leads on to the next number; a full disk or a read-only folder ends the
    // search at once.
    if (errno != EEXIST) return std::unexpected("keep damaged copy " + copy.string() + ": " + base::last_os_error_text());
    // A copy that cannot be opened reads as none, which does not equal the bytes, so the next
    // number is tried.
    if (read_whole(copy) == bytes) return copy;
  }
  return std::unexpected("keep damaged copy of " + file.string() + ": " + std::to_string(kMaxCopies) +
                         " copies are already kept");
}

}  // namespace relay
