/*
 * Builds the running relay: it publishes the bound port, makes the route table, then starts the
 * listener and the background tasks on one executor. Each of these tasks goes through
 * spawn_counted, which keeps a shared count of those still running, so a shutdown can wait for
 * zero. The returned handle holds the stop sender, the task handles and the state.
 */
#include "relay/server/relay_server.hpp"

#include <cstdlib>
#include <utility>

#include "base/async/watch.hpp"
#include "base/log.hpp"
#include "relay/boat/service.hpp"
#include "relay/browser/close_idle.hpp"
#include "relay/browser/service.hpp"
#include "relay/legacy_hosts/scan.hpp"
#include "relay/server/adopt_agents.hpp"
#include "relay/server/background_tasks.hpp"
#include "relay/server/live_events.hpp"
#include "relay/server/router.hpp"
#include "relay/state/access.hpp"
#include "relay/state/agent_events.hpp"
#include "relay/state/chats.hpp"
#include "relay/state/relay_state.hpp"

namespace relay::server {

namespace asio = boost::asio;

namespace {

// Runs a background task and counts it while it runs, so that the shutdown can wait for its end.
asio::awaitable<void> counted(asio::awaitable<void> task, std::shared_ptr<base::async::Watch<std::size_t>> running) {
  // The decrement sits in a destructor so that it also happens when the task throws or its
  // suspended frame is destroyed.
  const struct Ended {
    std::shared_ptr<base::async::Watch<std::size_t>> running;
    ~Ended() {
      running->modify([](std::size_t& count) { --count; });
    }
  } ended{std::move(running)};
  co_await std::move(task);
}

}  // namespace

base::async::TaskHandle RelayServer::spawn_counted(asio::any_io_executor executor, asio::awaitable<void> task) {
  if (!running) running = std::make_shared<base::async::Watch<std::size_t>>(0);
  // Counted before the spawn, not inside the coroutine: otherwise a waiter could read zero while a
  // spawned task has yet to take its first step.
  running->modify([](std::size_t& count) { ++count; });
  return base::async::spawn(std::move(executor), counted(std::move(task), running));
}

RelayServer::~RelayServer() {
  // The body runs before the members are destroyed, so the tasks are detached before shutdown_tx
  // is dropped.
  server_task.detach();
  for (auto& task : tasks) task.detach();
}

RelayServer RelayServer::serve(asio::any_io_executor executor, std::shared_ptr<state::RelayState> state,
                               base::http::Listener listener, ServeTimings timings,
                               base::http::Middleware outermost) {
  RelayServer server;
  // Read now, because the listener is moved into its task below.
  server.local_addr = listener.local_endpoint();
  state->access->set_ready(true, "");
  const auto& features = state->features;
  if (server.local_addr && server.local_addr->port() != 0) {
    features.browser->relay_port.store(server.local_addr->port());
    state->access->set_bound_port(server.local_addr->port());
  }

  auto [stop_tx, stop_rx] = base::async::oneshot<std::monostate>();
  server.shutdown_tx.emplace(std::move(stop_tx));
  auto table = router(state);
  if (!table) {
    base::log::get("pelorin_relay::server")->critical("route table: {}", table.error());
    std::abort();
  }
  // The last wrapper runs first, so this one sees a request before the guards that router() added.
  if (outermost) table->wrap(std::move(outermost));
  server.server_task = server.spawn_counted(executor, serve_listener(std::move(listener),
                                                    std::make_shared<const base::http::Router>(std::move(*table)),
                                                    std::move(stop_rx), timings.http, timings.connections));

  auto start = [&](asio::awaitable<void> task) { server.tasks.push_back(server.spawn_counted(executor, std::move(task))); };
  const auto& sessions = state->sessions;
  if (auto events = state->events->take_events()) start(live_events(state, std::move(*events)));
  start(keep_directory(sessions.directory, sessions.topics, timings.directory_check));
  start(adopt_agents(sessions, state->access->capabilities));
  start(legacy_hosts::run(sessions.legacy, sessions.transcripts));
  if (auto frames = state->events->take_state_events()) {
    start(forward_state_frames(sessions, state->hub, std::move(*frames)));
  }
  start(probe_statuses(sessions.statuses, timings.status_period));
  start(return_free_memory(timings.memory_check));
  // Captures its own copy of chats, since the reference `sessions` ends with this function while
  // the upkeep runs on.
  start(features.boat->upkeep([chats = sessions.chats] { return chats->working_chats(); }));
  start(browser::close_idle(features.browser, timings.browser_idle));

  // Moved last: the lines above still reach through `state`, which is null afterwards.
  server.state = std::move(state);
  return server;
}

}  // namespace relay::server
