/*
 * Finds processes by scanning /proc with a caller's test and ends them in two ways. end_process
 * deals with a single pid and holds it through a pidfd while it checks, waits and kills.
 * kill_processes_naming works by command-line text and signals whole groups, scanning again until
 * a pass finds nothing.
 */
#include "tests/support/base/processes.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "base/fs/read_file.hpp"
#include "base/fs/unique_fd.hpp"
#include "base/process/command_line.hpp"
#include "tests/support/base/eventually.hpp"

namespace test_support {

namespace {

// Until the pinned process ends or the time is up; true when it ended.
bool wait_for_end(const base::fs::UniqueFd& process, std::chrono::milliseconds limit) {
  // A pidfd becomes readable when its process ends, which also works for processes that are not
  // children of this one, where waitpid would not.
  pollfd ended{.fd = process.get(), .events = POLLIN, .revents = 0};
  return ::poll(&ended, 1, static_cast<int>(limit.count())) > 0;
}

}  // namespace

std::vector<pid_t> processes_where(const ProcessTest& belongs) {
  std::vector<pid_t> pids;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename().string();
    // Only the all-digit names in /proc are processes; this also keeps stol from throwing on names
    // such as "self".
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<pid_t>(std::stol(name));
    if (pid != ::getpid() && belongs(pid)) pids.push_back(pid);
  }
  return pids;
}

bool end_process(pid_t pid, const ProcessTest& belongs, std::chrono::milliseconds grace) {
  // Pinned before it is tested. If the pid was reused before this call, `belongs` sees the new
  // owner and refuses; if it is reused later, the pidfd still means the old process and the signal
  // fails.
  const base::fs::UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!process || !belongs(pid)) return false;
  // Ending within the grace period gives false, since no kill was needed. A grace of zero goes
  // straight to the kill.
  if (grace.count() > 0 && wait_for_end(process, grace)) return false;
  if (::syscall(SYS_pidfd_send_signal, process.get(), SIGKILL, nullptr, 0) != 0) return false;
  (void)wait_for_end(process, std::chrono::seconds(5));
  return true;
}

bool arguments_hold(pid_t pid, std::string_view option, std::string_view value) {
  const auto arguments = base::process::command_line(pid);
  if (!arguments) return false;
  // Matches neighbouring arguments only: "--port", "80" is found but "--port=80" is not. Writing i
  // + 1 < size keeps an empty list from wrapping below zero.
  for (std::size_t i = 0; i + 1 < arguments->size(); ++i)
    if ((*arguments)[i] == option && (*arguments)[i + 1] == value) return true;
  return false;
}

bool started_with_variable(pid_t pid, std::string_view name, std::string_view value) {
  const auto variables = base::process::start_environment(pid);
  if (!variables) return false;
  const std::string wanted = std::string(name) + "=" + std::string(value);
  for (const auto& variable : *variables)
    if (variable == wanted) return true;
  return false;
}

std::vector<pid_t> processes_naming(std::string_view text) {
  return processes_where([text](pid_t pid) {
    // The kernel separates arguments with NUL bytes, so a text with a space matches only inside
    // one argument. A process that ends before this read counts as no match.
    const auto command_line = base::fs::read_file("/proc/" + std::to_string(pid) + "/cmdline");
    return command_line && command_line->find(text) != std::string::npos;
  });
}

bool kill_processes_naming(std::string_view text) {
  return eventually([text] {
    const auto found = processes_naming(text);
    for (const pid_t pid : found) {
      // getpgid gives -1 for a process that is gone, and negating that would signal pid 1; a group
      // of 1 would become kill(-1), which reaches every process allowed. Hence the test for more
      // than 1.
      const pid_t group = ::getpgid(pid);
      // Never this test's own group.
      if (group > 1 && group != ::getpgrp()) ::kill(-group, SIGKILL);
      ::kill(pid, SIGKILL);
    }
    return found.empty();
  });
}

}  // namespace test_support
