#include "relay/browser/process.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include "base/fs/read_file.hpp"

namespace relay::browser {

namespace {

// Whether the NUL-separated command line holds the argument exactly.
bool holds_argument(std::string_view command_line, std::string_view argument) {
  while (!command_line.empty()) {
    const auto end = command_line.find('\0');
    if (command_line.substr(0, end) == argument) return true;
    if (end == std::string_view::npos) break;
    command_line.remove_prefix(end + 1);
  }
  return false;
}

bool readable(int fd) {
  pollfd watched{fd, POLLIN, 0};
  return ::poll(&watched, 1, 0) > 0;
}

}  // namespace

BrowserProcess BrowserProcess::adopt(pid_t pid, const std::filesystem::path& profile) {
  if (pid <= 1) return {};
  base::fs::UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd) return {};
  const auto proc = std::filesystem::path("/proc") / std::to_string(pid);
  struct stat owner {};
  if (::stat(proc.c_str(), &owner) != 0 || owner.st_uid != ::geteuid()) return {};
  const auto command_line = base::fs::read_file(proc / "cmdline");
  if (!command_line || !holds_argument(*command_line, "--user-data-dir=" + profile.string())) return {};
  // Still running now, so the pid was not reused between opening the pidfd and reading /proc: what was
  // read is the pidfd's own process.
  if (readable(pidfd.get())) return {};
  return BrowserProcess(std::move(pidfd));
}

bool BrowserProcess::exited() const { return pidfd_ && readable(pidfd_.get()); }

bool BrowserProcess::terminate() const {
  if (!pidfd_ || exited()) return false;
  return ::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGTERM, nullptr, 0) == 0;
}

}  // namespace relay::browser
