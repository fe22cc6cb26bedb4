/*
 * Runs the pinned serve-sim package through npx and returns what it printed. run_serve_sim finds
 * npx on the PATH of the environment it was given, strips the service's credentials from that
 * environment and hands the blocking run to a pool, so that the coroutine's thread stays free. The
 * ways to fail, from a missing npx to an unsuccessful exit, come back as a SimulatorError.
 */
#include "relay/simulator/serve_sim.hpp"

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

#include "base/async/blocking.hpp"
#include "base/env/search_path.hpp"
#include "base/os_error.hpp"
#include "base/process/run.hpp"
#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"

namespace relay::simulator {

namespace {

// The credentials the service reads from its environment.
constexpr std::array<std::string_view, 1> kServiceSecrets = {"BOAT_API_KEY"};

}  // namespace

std::optional<std::filesystem::path> find_npx(const base::env::Environment& environment) {
  const auto path = std::ranges::find_if(environment, [](const auto& entry) { return entry.first == "PATH"; });
  if (path == environment.end()) return std::nullopt;
  for (const auto& folder : base::env::search_folders(path->second)) {
    // Given an error code, is_regular_file does not throw: a folder that is missing or unreadable
    // is passed over.
    std::error_code failure;
    if (std::filesystem::is_regular_file(folder / "npx", failure)) return folder / "npx";
  }
  return std::nullopt;
}

base::env::Environment without_secrets(base::env::Environment environment) {
  std::erase_if(environment, [](const auto& entry) { return std::ranges::find(kServiceSecrets, entry.first) != kServiceSecrets.end(); });
  return environment;
}

boost::asio::awaitable<std::expected<std::string, SimulatorError>> run_serve_sim(
    base::env::Environment environment, std::vector<std::string> arguments, std::chrono::milliseconds wait) {
  // Must come before the environment is moved into the command below.
  const auto npx = find_npx(environment);
  if (!npx) co_return std::unexpected(SimulatorError::unavailable("Node.js (npx) is needed to stream the simulator"));
  base::process::Command command;
  command.program = *npx;
  // --yes keeps npx from stopping to ask before it installs the package.
  command.arguments = {"--yes", std::string(kServeSim)};
  command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
  command.environment = without_secrets(std::move(environment));
  // The helper it starts is detached and may keep the output streams open: the run ends when serve-sim
  // exits, and one that is late is left to finish its start.
  const base::process::RunLimits limits{.timeout = wait, .kill_at_deadline = false, .until_exit = true};
  // The job owns the command, since it runs on a pool thread.
  auto job = [command = std::move(command), limits] { return base::process::run(command, limits); };
  auto ran = co_await base::async::run_blocking(base::async::child_process_pool(), std::move(job));
  if (!ran) co_return std::unexpected(SimulatorError::unavailable("serve-sim could not run: " + ran.error().message));
  // Two layers: the outer result says whether the job itself ran, the inner one whether the
  // process did.
  if (!*ran) {
    const auto& failure = ran->error();
    if (failure.kind == base::process::RunFailure::Kind::timed_out)
      co_return std::unexpected(SimulatorError::unavailable("serve-sim did not answer"));
    co_return std::unexpected(SimulatorError::unavailable("serve-sim could not run: " + base::os_error_text(failure.error)));
  }
  // By now the process has run to its end; its error output, trimmed, explains the failure.
  if (!(*ran)->status.success()) {
    const auto err = base::text::decode_utf8_lossy((*ran)->err);
    co_return std::unexpected(
        SimulatorError::unavailable("serve-sim failed: " + std::string(base::text::trim_white_space(err))));
  }
  co_return base::text::decode_utf8_lossy((*ran)->out);
}

}  // namespace relay::simulator
