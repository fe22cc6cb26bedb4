/*
 * Moves chats away from other daemons until those can be shut down. Adoption connects to each one,
 * lists it as a drain, runs a first pass and starts a loop for the later ones; events seen by the
 * drain filter start extra passes. A pass closes idle chats, announces each hand-over and drops
 * the drain once it is empty. The list is the shared sign of life: a loop or waiting pass whose
 * drain has left it ends. The set of chats being handed over lets the filter tell the manager's
 * own closes from others.
 */
#include "pi/manager/drains.hpp"

#include <algorithm>
#include <utility>

#include "base/async/deadline.hpp"
#include "base/async/task.hpp"
#include "base/log.hpp"
#include "pi/manager/events.hpp"

namespace asio = boost::asio;

namespace pi::manager {

// Uses new because std::make_shared cannot reach the private constructor. Shared ownership is
// required, since the loops and the event filter take weak pointers to this object.
std::shared_ptr<Drains> Drains::create(asio::any_io_executor executor, std::optional<agentd::AgentdConfig> config,
                                       agentd::StateSink state_sink, Timings timings, DrainHooks hooks) {
  return std::shared_ptr<Drains>(
      new Drains(std::move(executor), std::move(config), std::move(state_sink), timings, std::move(hooks)));
}

Drains::Drains(asio::any_io_executor executor, std::optional<agentd::AgentdConfig> config,
               agentd::StateSink state_sink, Timings timings, DrainHooks hooks)
    : executor_(std::move(executor)),
      config_(std::move(config)),
      state_sink_(std::move(state_sink)),
      timings_(timings),
      hooks_(std::move(hooks)) {}

asio::awaitable<void> Drains::adopt() {
  if (!config_) co_return;
  for (const auto& path : agentd::sibling_sockets(*config_)) {
    auto connected = co_await agentd::AgentdClient::connect(*config_, path, event_sink(), state_sink_);
    if (!connected) {
      base::log::get("pi")->warn("agentd on {}: {}", path.string(), connected.error().message);
      continue;
    }
    // Success with a null connection means that nothing answered at this socket, so it is passed
    // over without a warning.
    if (!*connected) continue;
    auto drain = std::make_shared<Drain>(path, *connected, (*connected)->open_sessions_now());
    {
      std::lock_guard lock(drains_mutex_);
      // The drain must be listed before its first pass, because a pass returns at once for a drain
      // that is not in the list.
      drains_.push_back(drain);
    }
    co_await pass(drain);
    // The loop gets only a weak pointer, so a waiting loop does not keep this object alive.
    base::async::spawn(executor_, loop(weak_from_this(), drain, timings_.drain_period)).detach();
  }
}

asio::awaitable<agentd::SharedClient> Drains::client_for(const std::string& session_id) {
  auto drain = holder_of(session_id);
  if (!drain) co_return nullptr;
  co_return co_await client_of(std::move(drain));
}

std::shared_ptr<Drain> Drains::holder_of(const std::string& session_id) const {
  // The list lock is held while each drain takes its own session lock. Keep to this order, list
  // first, to avoid a deadlock.
  std::lock_guard lock(drains_mutex_);
  for (const auto& drain : drains_) {
    if (drain->holds(session_id)) return drain;
  }
  return nullptr;
}

bool Drains::holds(const std::string& session_id) const { return holder_of(session_id) != nullptr; }

bool Drains::empty() const {
  std::lock_guard lock(drains_mutex_);
  return drains_.empty();
}

std::vector<std::string> Drains::sessions() const {
  std::lock_guard lock(drains_mutex_);
  std::vector<std::string> ids;
  for (const auto& drain : drains_) {
    const auto held = drain->sessions();
    ids.insert(ids.end(), held.begin(), held.end());
  }
  return ids;
}

std::vector<agentd::SharedClient> Drains::take_clients() {
  std::vector<std::shared_ptr<Drain>> taken;
  {
    std::lock_guard lock(drains_mutex_);
    // Emptying the list in one swap also ends the periodic loops, which look for their drain there
    // after each sleep.
    taken.swap(drains_);
  }
  std::vector<agentd::SharedClient> connections;
  for (const auto& drain : taken) connections.push_back(drain->client());
  return connections;
}

bool Drains::has(const std::shared_ptr<Drain>& drain) const {
  std::lock_guard lock(drains_mutex_);
  return std::find(drains_.begin(), drains_.end(), drain) != drains_.end();
}

// Gives the open connection, a renewed one, or null when the drain cannot be used any more. A
// failed attempt keeps the drain and returns the closed connection, whereas a clean "nothing
// there" drops it.
asio::awaitable<agentd::SharedClient> Drains::client_of(std::shared_ptr<Drain> drain) {
  auto connection = drain->client();
  if (!connection->closed()) co_return connection;
  if (!config_) co_return nullptr;
  auto renewed = co_await agentd::AgentdClient::connect(*config_, drain->path(), event_sink(), state_sink_);
  if (!renewed) {
    base::log::get("pi")->warn("draining agentd on {}: {}", drain->path().string(), renewed.error().message);
    co_return connection;  // closed: calls on it fail at once, and a later pass tries again
  }
  if (!*renewed) {
    drop(drain);
    co_return nullptr;
  }
  drain->replace_client(*renewed);
  co_return *renewed;
}

asio::awaitable<void> Drains::pass(std::shared_ptr<Drain> drain) {
  // The guard lives until the coroutine returns, so it covers every await below.
  const auto passing = co_await drain->begin_pass();
  // The pass waited for may have emptied the drain and dropped it.
  if (!has(drain)) co_return;
  auto connection = co_await client_of(drain);
  if (!connection) co_return;
  const auto info =
      co_await connection->call(std::string("agentd.info"), nlohmann::json::object(), timings_.drain_info_deadline);
  // Without an answer it is unknown which chats are busy, so none is closed and the drain waits
  // for a later pass.
  if (!info) co_return;
  for (const auto& id : drain->idle_sessions(busy_sessions(*info))) {
    {
      // The mark must be set before the close is sent: the "session_closed" event can arrive
      // before the reply, and without the mark the filter would pass it on as the end of the chat.
      std::lock_guard lock(handing_over_mutex_);
      handing_over_.insert(id);
    }
    // Fetched again for each chat, since client_for may have renewed the connection during an
    // earlier await.
    auto holder = drain->client();
    nlohmann::json params = {{"sessionId", id}};
    (void)co_await holder->call(std::string("session.close"), std::move(params), timings_.session_close_deadline);
    holder->forget_open_session(id);
    // The drain and the manager's cache let go of the chat before the event goes out, so whoever
    // reacts to the event no longer finds it here.
    drain->remove(id);
    hooks_.forget_session(id);
    send(id, agentd_handoff_event());
  }
  // If a is idle and b is busy, this pass closes a and leaves the daemon running for b. A later
  // pass that finds b idle empties the set and shuts the daemon down.
  if (drain->empty()) {
    (void)co_await drain->client()->shutdown(timings_.shutdown_grace);
    drop(drain);
  }
}

// Taking the chats out first makes a repeated drop harmless: it finds an empty set and sends no
// second ending. After a complete hand-over the set is empty too, so no chat is reported as ended.
void Drains::drop(const std::shared_ptr<Drain>& drain) {
  const auto ended = drain->take_all();
  for (const auto& id : ended) hooks_.forget_session(id);
  for (const auto& id : ended) send(id, previous_agent_ended_event());
  // Locked only after the hooks have run, because a hook that asks this object about its chats
  // would otherwise block on the same mutex.
  std::lock_guard lock(drains_mutex_);
  std::erase(drains_, drain);
}

void Drains::send(const std::string& session_id, const nlohmann::json& event) const {
  if (hooks_.send) hooks_.send(session_id, event);
}

asio::awaitable<void> Drains::loop(std::weak_ptr<Drains> self, std::shared_ptr<Drain> drain, milliseconds period) {
  for (;;) {
    co_await base::async::sleep_for(period);
    // The strong pointer lasts for one round only and is released before the next sleep.
    auto drains = self.lock();
    if (!drains || !drains->has(drain)) co_return;
    co_await drains->pass(drain);
  }
}

// Holds the shared pointer as a parameter, which keeps the object alive for the whole detached
// pass; a member coroutine would hold only a bare this.
asio::awaitable<void> Drains::run_pass(std::shared_ptr<Drains> self, std::shared_ptr<Drain> drain) {
  co_await self->pass(std::move(drain));
}

void Drains::start_pass(std::shared_ptr<Drain> drain) {
  base::async::spawn(executor_, run_pass(shared_from_this(), std::move(drain))).detach();
}

// The drain filter, in front of the session filter: hides the close of a chat that is being handed
// over, refreshes a held chat's transcript when its turn ends, and starts a pass when a held chat
// settles or its daemon loses it.
agentd::AgentdEventSink Drains::event_sink() {
  auto inner = hooks_.session_filter;
  // Without a session filter no drain filter is installed either, so only adoption and the period
  // start passes.
  if (!inner) return {};
  return [weak = weak_from_this(), inner](const std::optional<std::string>& session, const nlohmann::json& event) {
    auto self = weak.lock();
    if (!self) {
      // The session filter was captured separately and still gets its events after this object is
      // gone.
      inner(session, event);
      return;
    }
    // Every kind but other implies a session id, so the cases below may dereference it.
    switch (classify_drain_event(session, event)) {
      case DrainEventKind::other:
        inner(session, event);
        return;
      case DrainEventKind::agent_end:
        if (self->holds(*session)) self->send(*session, transcript_refresh_event());
        inner(session, event);
        return;
      case DrainEventKind::agent_settled:
        // The pass is started detached because this callback cannot await it.
        if (auto drain = self->holder_of(*session)) self->start_pass(std::move(drain));
        inner(session, event);
        return;
      case DrainEventKind::session_closed: {
        bool handed_over = false;
        {
          std::lock_guard lock(self->handing_over_mutex_);
          // Erasing uses up the mark, so one hand-over hides one close; a later close of the same
          // chat is passed on.
          handed_over = self->handing_over_.erase(*session) > 0;
        }
        if (!handed_over) inner(session, event);
        return;
      }
      case DrainEventKind::daemon_lost_session:
        // The pass finds out what is left of the daemon: it renews a closed connection, or drops
        // the drain and so reports its chats as ended.
        if (auto drain = self->holder_of(*session)) self->start_pass(std::move(drain));
        return;
    }
  };
}

}  // namespace pi::manager
