/*
 * Probes a process by pid, ends it with signals and checks which socket it serves. Exit is found
 * by polling rather than by waitpid, so this also works for a process that is not a child of this
 * one. terminate does not ask what the pid is; serves_socket is a separate question.
 */
#include "pi/agentd/process_control.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/async/deadline.hpp"
#include "base/process/alive.hpp"
#include "base/process/command_line.hpp"

namespace pi::agentd {

using Clock = std::chrono::steady_clock;

// To kill(), 0 and negative numbers mean process groups or every process, and 1 is init, so none
// of them counts as alive here.
bool process_alive(std::int32_t pid) { return pid >= 2 && base::process::is_running(pid); }

boost::asio::awaitable<std::expected<void, error::Error>> wait_for_exit(std::int32_t pid,
                                                                        std::chrono::milliseconds timeout,
                                                                        const Timings& timings) {
  const auto deadline = Clock::now() + timeout;
  // The probe comes before the deadline check, so a zero timeout still looks once and an exit
  // during the last sleep counts as success.
  while (true) {
    if (!process_alive(pid)) co_return std::expected<void, error::Error>{};
    if (Clock::now() >= deadline) co_return std::unexpected(error::Error::general("agentd did not exit"));
    co_await base::async::sleep_for(timings.exit_probe);
  }
}

boost::asio::awaitable<std::expected<void, error::Error>> terminate(std::int32_t pid, const Timings& timings) {
  if (!process_alive(pid)) co_return std::expected<void, error::Error>{};
  ::kill(pid, SIGTERM);
  // g++ 12 miscompiles co_await inside a condition: each wait is its own statement.
  auto ended = co_await wait_for_exit(pid, timings.terminate_wait, timings);
  if (ended) co_return ended;
  ::kill(pid, SIGKILL);
  auto killed = co_await wait_for_exit(pid, timings.terminate_wait, timings);
  co_return killed;
}

bool serves_socket(std::int32_t pid, const std::filesystem::path& socket) {
  if (!process_alive(pid)) return false;
  const std::string proc = "/proc/" + std::to_string(pid);
  struct stat info{};
  if (::stat(proc.c_str(), &info) != 0 || info.st_uid != ::geteuid()) return false;
  const auto arguments = base::process::command_line(pid);
  if (!arguments) return false;
  // Stopping one short skips a final "--socket" that has no value and copes with an empty list.
  for (std::size_t i = 0; i + 1 < arguments->size(); ++i)
    if ((*arguments)[i] == "--socket" && (*arguments)[i + 1] == socket.native()) return true;
  return false;
}

}  // namespace pi::agentd
