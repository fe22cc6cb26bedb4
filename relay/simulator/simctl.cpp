/*
 * Runs one simctl command through xcrun on the child-process pool, so the awaiting coroutine does
 * not block its own thread, and words the message for a failed action. An error comes back only
 * when the tool could not be run; a run cut short still comes back as a RunOutput, so callers must
 * check its status as well.
 */
#include "relay/simulator/simctl.hpp"

#include <utility>

#include "base/async/blocking.hpp"
#include "base/env/environment.hpp"
#include "base/os_error.hpp"
#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"

namespace relay::simulator {

// `settings` is a reference read once the coroutine is awaited, so it must still be alive then.
boost::asio::awaitable<std::expected<base::process::RunOutput, SimulatorError>> simctl(const Settings& settings,
                                                                                      std::vector<std::string> arguments,
                                                                                      std::chrono::milliseconds limit) {
  base::process::Command command;
  command.program = settings.xcrun;
  command.arguments = {"simctl"};
  command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
  command.environment = base::env::current_environment();
  // Named rather than a temporary inside co_await: g++ 12 destroys such temporaries twice.
  auto job = [command = std::move(command), limits = base::process::RunLimits{.timeout = limit}] {
    return base::process::run(command, limits);
  };
  auto ran = co_await base::async::run_blocking(base::async::child_process_pool(), std::move(job));
  // Failure has two layers: here the pool gave no result of the job, while the inner one, tested
  // next, comes from the run itself.
  if (!ran) co_return std::unexpected(SimulatorError::unavailable(std::move(ran.error().message)));
  if (!*ran) {
    if (ran->error().kind == base::process::RunFailure::Kind::start) {
      co_return std::unexpected(
          SimulatorError::unavailable("Xcode's simctl is unavailable: " + base::os_error_text(ran->error().error)));
    }
    // Timed out or unreadable: a failure without words of its own.
    co_return base::process::RunOutput{.status = {.code = -1, .signal = 0}, .out = {}, .err = {}};
  }
  co_return std::move(**ran);
}

std::string failure(std::string_view action, std::string_view output) {
  const auto text = base::text::decode_utf8_lossy(output);
  const auto trimmed = base::text::trim_white_space(text);
  // Output of nothing but white space counts as none: action "boot" with output " \n" gives
  // "simctl could not boot", as does the empty output of a timed-out run.
  if (trimmed.empty()) return "simctl could not " + std::string(action);
  return std::string(trimmed);
}

}  // namespace relay::simulator
