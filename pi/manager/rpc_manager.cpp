/*
 * Keeps one shared connection to the current daemon and hands it to whatever needs an agent.
 * Requests pass through client(), which gets the connection from current(), starts the supervisor
 * once and lets nobody through before the drains are adopted; a drain that holds a chat takes
 * precedence for that chat. start_lock_ keeps two starts from running at once and lets stop() wait
 * for one in progress, while current_mutex_ guards just the slot and is not held across a
 * co_await. After stop() has set its flag, current() hands out no connection.
 */
#include "pi/manager/rpc_manager.hpp"

#include <algorithm>
#include <utility>

#include "base/async/deadline.hpp"
#include "base/async/task.hpp"
#include "pi/manager/events.hpp"

namespace asio = boost::asio;

namespace pi {

namespace {

// Closes the connection, leaving the daemon running, or asks the daemon to shut down.
asio::awaitable<void> end_daemon(agentd::SharedClient connection, bool leave_running, manager::milliseconds grace) {
  if (!connection) co_return;
  if (leave_running) {
    co_await connection->close();
  } else {
    (void)co_await connection->shutdown(grace);
  }
}

error::Error stopped_error() {
  return error::Error::general("agentd supervisor stopped");
}

}  // namespace

std::shared_ptr<RpcManager> RpcManager::create(asio::any_io_executor executor,
                                               std::shared_ptr<const SessionLookup> lookup, EventSink events,
                                               ManagerConfig config, manager::Timings timings) {
  // The constructor is private, so make_shared cannot reach it. The hooks are built after this
  // line because weak_from_this() is empty until a shared_ptr owns the object.
  std::shared_ptr<RpcManager> made(
      new RpcManager(executor, std::move(lookup), std::move(events), std::move(config), timings));
  manager::DrainHooks hooks;
  if (made->events_) hooks.send = made->events_;
  // The manager owns drains_, so a shared pointer kept in this hook would form a cycle and neither
  // would be freed.
  hooks.forget_session = [weak = made->weak_from_this()](const std::string& session_id) {
    if (auto self = weak.lock()) self->items_.remove(session_id);
  };
  hooks.session_filter = made->session_event_sink();
  // The executor is moved only now, after the constructor has taken its copy.
  made->drains_ = manager::Drains::create(std::move(executor), made->config_.agentd, made->config_.state_sink,
                                          timings, std::move(hooks));
  return made;
}

RpcManager::RpcManager(asio::any_io_executor executor, std::shared_ptr<const SessionLookup> lookup, EventSink events,
                       ManagerConfig config, manager::Timings timings)
    : executor_(std::move(executor)),
      config_(std::move(config)),
      lookup_(std::move(lookup)),
      events_(std::move(events)),
      timings_(timings) {}

void RpcManager::send(const std::string& session_id, const nlohmann::json& event) const {
  if (events_) events_(session_id, event);
}

// The copied pointer keeps the connection alive for the caller even if the slot is swapped
// meanwhile, and the mutex is free again before the connection is used.
agentd::SharedClient RpcManager::current_slot() const {
  std::lock_guard lock(current_mutex_);
  return current_;
}

asio::awaitable<RpcManager::ClientResult> RpcManager::current() {
  if (stopped_) co_return std::unexpected(stopped_error());
  if (auto live = current_slot(); live && !live->closed()) co_return live;
  auto start = co_await start_lock_.lock();
  // Checked again under the lock: another caller may have finished a start while this one waited,
  // and would otherwise be followed by a second one.
  if (auto live = current_slot(); live && !live->closed()) co_return live;
  if (!config_.agentd) co_return std::unexpected(error::Error::general("agentd is not configured"));
  auto made = co_await agentd::AgentdClient::connect_or_launch(*config_.agentd, session_event_sink(),
                                                               config_.state_sink);
  if (!made) co_return std::unexpected(std::move(made.error()));
  // stop() waits only a limited time for the start lock, so it may have run during the connect.
  // The new daemon is then shut down without ever reaching the slot, where nobody would end it any
  // more.
  if (stopped_) {
    (void)co_await (*made)->shutdown(timings_.shutdown_grace);
    co_return std::unexpected(stopped_error());
  }
  agentd::SharedClient previous;
  {
    std::lock_guard lock(current_mutex_);
    // The slot is switched under the mutex, but the old connection is closed after its release,
    // because close() suspends and a std::mutex must not be held across that.
    previous = std::exchange(current_, *made);
  }
  if (previous && previous != *made) co_await previous->close();
  // The first start of the process is no replacement and announces nothing.
  if (previous) send("", manager::agentd_up_event());
  co_return *made;
}

asio::awaitable<RpcManager::ClientResult> RpcManager::client() {
  auto current_client = co_await current();
  if (!current_client) co_return current_client;
  // exchange() returns the old value, so only the first caller spawns the supervisor, with its own
  // connection to watch. The task holds the manager by shared pointer and returns once it sees
  // stopped_.
  if (!supervising_.exchange(true)) {
    base::async::spawn(executor_, supervise(shared_from_this(), *current_client)).detach();
  }
  // Callers queue here while the first one adopts; those that follow find adopted_ set and pass
  // straight through. The guard lasts until the coroutine returns.
  auto adoption = co_await adoption_lock_.lock();
  if (!adopted_) {
    co_await drains_->adopt();
    adopted_ = true;
  }
  co_return current_client;
}

asio::awaitable<RpcManager::ClientResult> RpcManager::client_for_session(std::string session_id) {
  // client() comes first because it has the drains adopted; asked earlier, they might not yet know
  // the chat. Its error is returned before the drains are consulted.
  auto current_client = co_await client();
  if (!current_client) co_return current_client;
  if (auto drained = co_await drains_->client_for(session_id)) co_return drained;
  co_return current_client;
}

asio::awaitable<agentd::SharedClient> RpcManager::connected_client_for(std::string session_id) {
  if (auto drained = co_await drains_->client_for(session_id)) co_return drained;
  auto live = current_slot();
  co_return live && !live->closed() ? live : nullptr;
}

asio::awaitable<std::expected<nlohmann::json, error::Error>> RpcManager::call(std::string method,
                                                                             nlohmann::json params,
                                                                             agentd::Duration deadline) {
  auto current_client = co_await client();
  if (!current_client) co_return std::unexpected(std::move(current_client.error()));
  co_return co_await (*current_client)->call(std::move(method), std::move(params), deadline);
}

// Looks in the cache of opened chats, then in the current daemon's open list, then in the drains,
// since a chat may be open in a daemon without having been opened through this cache.
bool RpcManager::is_running(const std::string& session_id) const {
  if (items_.running(session_id)) return true;
  {
    std::lock_guard lock(current_mutex_);
    if (current_ && !current_->closed()) {
      const auto open = current_->open_sessions_now();
      if (std::find(open.begin(), open.end(), session_id) != open.end()) return true;
    }
  }
  return drains_->holds(session_id);
}

std::vector<std::string> RpcManager::managed() const {
  std::vector<std::string> ids = items_.running_ids();
  if (auto live = current_slot(); live && !live->closed()) {
    const auto open = live->open_sessions_now();
    ids.insert(ids.end(), open.begin(), open.end());
  }
  const auto drained = drains_->sessions();
  ids.insert(ids.end(), drained.begin(), drained.end());
  // A chat can be both in the cache and in a daemon's list, and unique() removes only neighbours,
  // hence the sort: b from the cache and a, b from the daemon give a, b, b and then a, b.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

void RpcManager::forget(const std::string& session_id, const std::shared_ptr<manager::SessionCell>& cell) {
  items_.forget(session_id, cell);
}

asio::awaitable<std::optional<base::async::AsyncMutex::Guard>> RpcManager::wait_start_lock() {
  co_return co_await base::async::with_deadline(start_lock_.lock(),
                                                std::chrono::steady_clock::now() + timings_.start_lock_wait);
}

// The flag comes first, so that a start that overtakes the wait for the start lock launches nothing.
// The current daemon is ended before the drains are taken, then each drain in turn; the lock is held
// until the cache is empty, so no start runs meanwhile.
asio::awaitable<void> RpcManager::stop(bool leave_daemons_running) {
  stopped_ = true;
  // Empty when the wait ran out. Stopping goes on regardless, and the start still in progress
  // finds stopped_ set in current() and shuts down what it got.
  auto start = co_await wait_start_lock();
  co_await end_daemon(current_slot(), leave_daemons_running, timings_.shutdown_grace);
  for (auto& drained : drains_->take_clients())
    co_await end_daemon(std::move(drained), leave_daemons_running, timings_.shutdown_grace);
  items_.clear();
}

// The session filter: forgets the cached chat of a session that ended, and shows the relay a closed
// session as a process exit.
agentd::AgentdEventSink RpcManager::session_event_sink() {
  if (!events_) return {};
  // The sink is copied but the manager is held weakly: events still reach the relay after the
  // manager is gone, and just the cache update is skipped. A shared pointer would tie the manager
  // to the connection it owns.
  return [weak = weak_from_this(), events = events_](const std::optional<std::string>& session,
                                                     const nlohmann::json& event) {
    if (!session) {
      events("", event);
      return;
    }
    auto outcome = manager::filter_session_event(event);
    // The cache entry goes before the event is passed on, so a client that reopens the chat in
    // response does not meet the old handle.
    if (outcome.forget_session) {
      if (auto self = weak.lock()) self->items_.remove(*session);
    }
    events(*session, outcome.event);
  };
}

}  // namespace pi
