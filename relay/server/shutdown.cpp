// The relay's orderly shutdown. Every step is best effort within its own deadlines and its outcome is
// dropped: a service that is stopping has nobody to tell.
#include <signal.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "base/async/blocking.hpp"
#include "base/async/deadline.hpp"
#include "base/async/watch.hpp"
#include "base/process/run.hpp"
#include "pi/manager/rpc_manager.hpp"
#include "pi/paths.hpp"
#include "relay/browser/service.hpp"
#include "relay/legacy_hosts/registry.hpp"
#include "relay/server/relay_server.hpp"
#include "relay/simulator/service.hpp"
#include "relay/state/relay_state.hpp"

namespace relay::server {

namespace {

namespace asio = boost::asio;
using std::chrono::steady_clock;

// Waits at most `bound` for the child's end; false when it has not ended by then.
asio::awaitable<bool> ended_within(base::process::Child& child, std::chrono::milliseconds bound) {
  const auto status = co_await base::async::with_deadline(child.async_wait(), steady_clock::now() + bound);
  co_return status.has_value();
}

// SIGKILL, then a bounded wait; a child that does not end even then is given up unreaped.
asio::awaitable<void> kill_within(base::process::Child& child, std::chrono::milliseconds bound) {
  child.signal(SIGKILL);
  const bool ended = co_await ended_within(child, bound);
  if (!ended) child.release();
}

// Runs the kill program (/bin/kill) with -INT <pid>, bounded like the recorder itself.
asio::awaitable<void> interrupt(const std::filesystem::path& kill, pid_t pid, const base::env::Environment& environment,
                                std::chrono::milliseconds bound) {
  if (pid < 2) co_return;
  base::process::Command command;
  command.program = kill;
  command.arguments = {"-INT", std::to_string(pid)};
  command.environment = environment;
  command.stdout_stream = base::process::Redirect::null();
  command.stderr_stream = base::process::Redirect::null();
  auto child = base::process::spawn(command);
  if (!child) co_return;
  const bool ended = co_await ended_within(*child, bound);
  if (!ended) co_await kill_within(*child, bound);
}

asio::awaitable<void> end_recordings(const RelayServer& server, const base::env::Environment& environment) {
  auto& simulator = *server.state->features.simulator;
  for (const auto& udid : simulator.recording_udids()) {
    const auto recording = simulator.take_recording(udid);
    if (!recording) continue;
    auto& recorder = recording->recorder;
    if (recorder.try_wait()) continue;
    co_await interrupt(simulator.settings().kill, recorder.pid(), environment, server.shutdown_timings.kill_command);
    const bool ended = co_await ended_within(recorder, server.shutdown_timings.recorder_exit);
    if (!ended) co_await kill_within(recorder, server.shutdown_timings.recorder_reap);
  }
}

// Each helper this relay started, as the device's shutdown stops it; borrowed ones run on.
asio::awaitable<void> stop_stream_helpers(const RelayServer& server) {
  auto& simulator = *server.state->features.simulator;
  for (auto& udid : simulator.owned_udids()) co_await simulator.stop_stream(std::move(udid));
}

asio::awaitable<void> close_browser(const RelayServer& server, bool keep_agents) {
  auto& browser = *server.state->features.browser;
  const auto chrome = browser.connected();
  if (!chrome) co_return;
  if (keep_agents && browser.open_pages() >= 1) {
    browser.persist();
    co_return;
  }
  const auto& timings = server.shutdown_timings;
  co_await browser.close_browser(chrome, {timings.browser_close, timings.browser_checks, timings.browser_check_pause});
}

}  // namespace

asio::awaitable<void> RelayServer::shutdown(RelayServer server, bool keep_agents) {
  if (server.shutdown_tx) std::exchange(server.shutdown_tx, std::nullopt)->send(std::monostate{});

  co_await server.state->sessions.rpc->stop(keep_agents);
  co_await server.state->sessions.legacy->close();

  const auto environment = server.child_environment ? server.child_environment() : pi::paths::child_environment();
  co_await end_recordings(server, environment);
  co_await stop_stream_helpers(server);
  co_await close_browser(server, keep_agents);

  for (auto& task : server.tasks) task.abort();
  (void)co_await base::async::with_deadline(server.server_task.join(), steady_clock::now() + server.shutdown_timings.server_task);
  server.server_task.abort();
  // A task parked on a wait of the relay state holds the state: were it still parked when the runtime
  // goes, nothing would ever free either. So the aborted tasks, the server's included, unwind first.
  if (server.running) {
    (void)co_await base::async::with_deadline(
        server.running->subscribe().wait_for([](std::size_t count) { return count == 0; }),
        steady_clock::now() + server.shutdown_timings.background_tasks);
  }
}

}  // namespace relay::server
