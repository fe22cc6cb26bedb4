// Daemons of other builds: adopted as drains at the manager's first use, their idle chats handed over to
// the current daemon by closing them there, and shut down once they hold no chat.
#include <algorithm>
#include <utility>

#include <spdlog/spdlog.h>

#include "base/async/deadline.hpp"
#include "base/async/task.hpp"
#include "pi/manager.hpp"
#include "pi/manager_events.hpp"

namespace asio = boost::asio;

namespace pi {

// Each sibling daemon is connected, given a first pass and then a loop of its own, one after the
// other. One that cannot be reached is logged and skipped, so it does not hold up the rest.
asio::awaitable<void> RpcManager::adopt_drains() {
  if (!config_.agentd) co_return;
  for (const auto& path : agentd::sibling_sockets(*config_.agentd)) {
    auto connected = co_await agentd::AgentdClient::connect(*config_.agentd, path, drain_event_sink(),
                                                            config_.state_sink);
    if (!connected) {
      spdlog::warn("agentd on {}: {}", path.string(), connected.error().message);
      continue;
    }
    // Success without a connection is no error: there is no daemon to adopt on that socket, so
    // nothing is logged.
    if (!*connected) continue;
    auto drain = std::make_shared<Drain>(path, *connected, (*connected)->open_sessions_now());
    {
      std::lock_guard lock(drains_mutex_);
      // Listed before the first pass, because that pass may already end the drain, and
      // drop_drain() takes it off this list.
      drains_.push_back(drain);
    }
    co_await this->drain(drain);
    // If the first pass has dropped the drain, its loop ends at the has_drain() check after one
    // period.
    base::async::spawn(executor_, drain_loop(weak_from_this(), drain, timings_.drain_period)).detach();
  }
}

// Gives the open connection or a renewed one, a closed one when reconnecting failed, or null when
// the pass has nothing left to work on. A daemon that is gone also has its drain dropped here.
asio::awaitable<agentd::SharedClient> RpcManager::drain_client(std::shared_ptr<Drain> drain) {
  auto connection = drain->client();
  if (!connection->closed()) co_return connection;
  if (!config_.agentd) co_return nullptr;
  auto renewed = co_await agentd::AgentdClient::connect(*config_.agentd, drain->path(), drain_event_sink(),
                                                        config_.state_sink);
  if (!renewed) {
    spdlog::warn("draining agentd on {}: {}", drain->path().string(), renewed.error().message);
    co_return connection;  // closed: calls on it fail at once, and a later pass tries again
  }
  if (!*renewed) {
    drop_drain(drain);
    co_return nullptr;
  }
  drain->replace_client(*renewed);
  co_return *renewed;
}

asio::awaitable<void> RpcManager::drain(std::shared_ptr<Drain> drain) {
  auto connection = co_await drain_client(drain);
  if (!connection) co_return;
  const auto info =
      co_await connection->call(std::string("agentd.info"), nlohmann::json::object(), timings_.drain_info_deadline);
  // Without this answer busy chats cannot be told from idle ones, so nothing is closed and a later
  // pass tries again.
  if (!info) co_return;
  for (const auto& id : drain->idle_sessions(busy_sessions(*info))) {
    {
      std::lock_guard lock(handing_over_mutex_);
      // Marked before the close is sent, because the daemon's event can arrive before the call
      // returns. The drain filter uses the mark to swallow that event, which the relay would
      // otherwise see as a process exit.
      handing_over_.insert(id);
    }
    auto holder = drain->client();
    nlohmann::json params = {{"sessionId", id}};
    (void)co_await holder->call(std::string("session.close"), std::move(params), timings_.session_close_deadline);
    // The connection's list, the drain and the cache all let go of the chat before the handoff
    // event is sent, so a client that reopens it on that event is not led back to this daemon.
    holder->forget_open_session(id);
    drain->remove(id);
    items_.remove(id);
    send(id, manager::agentd_handoff_event());
  }
  // With chats a and b, and a busy, this pass closes b and leaves the daemon up; once a settles, a
  // further pass closes it and shuts the daemon down. A daemon adopted without chats ends in its
  // first pass.
  if (drain->empty()) {
    (void)co_await drain->client()->shutdown(timings_.shutdown_grace);
    drop_drain(drain);
  }
}

// After a finished drain no chats remain and nothing is announced. When the daemon vanished, each
// chat it still held is reported as ended, after all of them have left the cache.
void RpcManager::drop_drain(const std::shared_ptr<Drain>& drain) {
  const auto ended = drain->take_all();
  for (const auto& id : ended) items_.remove(id);
  for (const auto& id : ended) send(id, manager::previous_agent_ended_event());
  // Locked only now, so that the event sink is not called with the mutex held.
  std::lock_guard lock(drains_mutex_);
  std::erase(drains_, drain);
}

asio::awaitable<void> RpcManager::drain_loop(std::weak_ptr<RpcManager> self, std::shared_ptr<Drain> drain,
                                             manager::milliseconds period) {
  for (;;) {
    // Sleeps first, as adopt_drains() has just made a pass. Only a weak reference is held
    // meanwhile; the strong one below lasts for a single pass, so waiting loops do not keep the
    // manager alive.
    co_await base::async::sleep_for(period);
    auto manager = self.lock();
    if (!manager || !manager->has_drain(drain)) co_return;
    co_await manager->drain(drain);
  }
}

// Takes the manager by value so that the coroutine's frame keeps it alive until the detached pass
// is done.
asio::awaitable<void> RpcManager::drain_pass(std::shared_ptr<RpcManager> self, std::shared_ptr<Drain> drain) {
  co_await self->drain(std::move(drain));
}

// Spawned instead of awaited because the event sink that calls it is a plain function and cannot
// suspend.
void RpcManager::start_drain_pass(std::shared_ptr<Drain> drain) {
  base::async::spawn(executor_, drain_pass(shared_from_this(), std::move(drain))).detach();
}

// The drain filter, in front of the session filter: hides the close of a chat that is being handed
// over, refreshes a held chat's transcript when its turn ends, and starts a pass when a held chat
// settles or its daemon loses it.
agentd::AgentdEventSink RpcManager::drain_event_sink() {
  auto inner = session_event_sink();
  if (!inner) return {};
  return [weak = weak_from_this(), inner](const std::optional<std::string>& session, const nlohmann::json& event) {
    auto self = weak.lock();
    if (!self) {
      inner(session, event);
      return;
    }
    switch (manager::classify_drain_event(session, event)) {
      case manager::DrainEventKind::other:
        inner(session, event);
        return;
      case manager::DrainEventKind::agent_end:
        if (self->draining(*session)) self->send(*session, manager::transcript_refresh_event());
        inner(session, event);
        return;
      case manager::DrainEventKind::agent_settled:
        if (auto drain = self->draining(*session)) self->start_drain_pass(std::move(drain));
        inner(session, event);
        return;
      case manager::DrainEventKind::session_closed: {
        bool handed_over = false;
        {
          std::lock_guard lock(self->handing_over_mutex_);
          // Erasing uses up the mark: one close is hidden per handover, and a later close of the
          // same chat is shown again.
          handed_over = self->handing_over_.erase(*session) > 0;
        }
        if (!handed_over) inner(session, event);
        return;
      }
      case manager::DrainEventKind::daemon_lost_session:
        // This kind is not passed on to the relay; it only starts a pass, which asks the daemon
        // afresh what is still busy.
        if (auto drain = self->draining(*session)) self->start_drain_pass(std::move(drain));
        return;
    }
  };
}

}  // namespace pi
