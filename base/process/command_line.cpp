/*
 * Reads a NUL-separated list of strings from a process's /proc directory, either its arguments or
 * its starting environment. Both public functions hand their file name to one shared reader, which
 * gathers the whole file before it splits it, so a failed read yields nothing rather than a
 * partial list. An empty file yields an empty list.
 */
#include "base/process/command_line.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/fs/unique_fd.hpp"

namespace base::process {

namespace {

// The NUL-separated strings of /proc/<pid>/<file>.
std::optional<std::vector<std::string>> proc_strings(pid_t pid, const char* file) {
  if (pid <= 0) return std::nullopt;
  const std::string path = "/proc/" + std::to_string(pid) + "/" + file;
  // Plain reads: a stream would throw when the process ends between open and read.
  fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string text;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  std::vector<std::string> strings;
  for (std::size_t start = 0; start < text.size();) {
    // "ls\0-l\0" gives "ls" and "-l" with no empty third string, while "a\0\0" keeps its empty
    // second one.
    const auto end = text.find('\0', start);
    strings.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return strings;
}

}  // namespace

std::optional<std::vector<std::string>> command_line(pid_t pid) { return proc_strings(pid, "cmdline"); }

std::optional<std::vector<std::string>> start_environment(pid_t pid) { return proc_strings(pid, "environ"); }

}  // namespace base::process
