#pragma once
// Processes that tests started and that must not outlive them, found by what /proc shows of them. A
// pid is reused quickly on a busy machine, so a process is pinned by a pidfd and checked again before
// it is signalled: a pid noted earlier may by now be another test's daemon or service.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string_view>
#include <vector>

namespace test_support {

using ProcessTest = std::function<bool(pid_t)>;

// The running processes, this one aside, for which `belongs` holds.
std::vector<pid_t> processes_where(const ProcessTest& belongs);
// Gives the process up to `grace` to end by itself, then kills it while `belongs` still holds for it
// and waits for its end. True when it had to be killed.
bool end_process(pid_t pid, const ProcessTest& belongs, std::chrono::milliseconds grace);

// True when the process's arguments hold `option` followed by `value`.
bool arguments_hold(pid_t pid, std::string_view option, std::string_view value);
// True when the process was started with the variable `name` set to `value`.
bool started_with_variable(pid_t pid, std::string_view name, std::string_view value);

// The live processes whose command line holds `text` (a zombie has none, so it is not one of them).
std::vector<pid_t> processes_naming(std::string_view text);
// SIGKILL to the process group of every process naming `text`, then a bounded wait until none is left;
// false when some are still there.
bool kill_processes_naming(std::string_view text);

}  // namespace test_support
