#pragma once
// The session manager: the coding service's one owner of connections to agent daemons. It keeps one
// current daemon of this build, started on first use and watched by a supervisor that replaces it when
// it stops answering; daemons of other builds that still serve chats are held as drains until their
// chats have moved to the current daemon. Every daemon's events reach the relay through the manager's
// filters, which keep its cache of opened chats in step with chats that end.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/async/mutex.hpp"
#include "pi/agentd/client.hpp"
#include "pi/error.hpp"
#include "pi/manager/drains.hpp"
#include "pi/manager/items.hpp"
#include "pi/manager/models.hpp"
#include "pi/manager/timings.hpp"

namespace pi {

// The relay's event sink: the chat's session id ("" for an event about no chat) and the event. It only
// queues the pair and never blocks.
using EventSink = std::function<void(const std::string& session_id, const nlohmann::json& event)>;

struct ManagerConfig {
  std::string relay_url;                     // "http://127.0.0.1:{port}"
  std::optional<agentd::AgentdConfig> agentd;  // none: the manager has no daemon of its own
  agentd::StateSink state_sink;              // handed unchanged to every daemon connection
};

// Finds a chat's file when the manager has no daemon of its own.
class SessionLookup {
 public:
  virtual ~SessionLookup() = default;
  virtual std::expected<std::filesystem::path, error::Error> find(const std::string& session_id) const = 0;
};

class RpcManager : public std::enable_shared_from_this<RpcManager> {
 public:
  using ClientResult = std::expected<agentd::SharedClient, error::Error>;

  // Does no I/O. `executor` runs the supervisor, the drain tasks and the passes that events start.
  static std::shared_ptr<RpcManager> create(boost::asio::any_io_executor executor,
                                            std::shared_ptr<const SessionLookup> lookup, EventSink events,
                                            ManagerConfig config, manager::Timings timings = {});

  // The current daemon's connection. The first success also starts the supervisor and adopts the
  // daemons of other builds; every caller waits until that adoption has finished.
  boost::asio::awaitable<ClientResult> client();
  // The connection that serves the chat: the drain that still holds it, else the current daemon.
  boost::asio::awaitable<ClientResult> client_for_session(std::string session_id);
  // The same without starting a daemon: null when no drain holds the chat and no daemon is connected.
  boost::asio::awaitable<agentd::SharedClient> connected_client_for(std::string session_id);
  boost::asio::awaitable<std::expected<nlohmann::json, error::Error>> call(std::string method, nlohmann::json params,
                                                                          agentd::Duration deadline);

  // Sessions (sessions.cpp). The chat is opened once per cache entry, in the daemon that holds
  // it, with the capability when one is given; waiters of that open share its outcome. A failed open
  // leaves no entry, and a stale handle is replaced by opening again.
  boost::asio::awaitable<manager::SessionOutcome> open_session(std::string session_id,
                                                               std::optional<std::string> capability);
  boost::asio::awaitable<std::expected<void, error::Error>> set_capability(std::string session_id,
                                                                           std::string capability);
  // The daemon then sends the topic's state frames to the connection's state sink.
  boost::asio::awaitable<std::expected<nlohmann::json, error::Error>> subscribe(std::string topic);
  boost::asio::awaitable<std::expected<nlohmann::json, error::Error>> transcript(std::string session_id);
  // The current daemon's models and its default (models.cpp).
  boost::asio::awaitable<std::expected<manager::ModelCatalog, error::Error>> model_catalog();

  // Whether any daemon known to the manager has the chat open.
  bool is_running(const std::string& session_id) const;
  // The chats the manager's daemons have open, sorted, without duplicates.
  std::vector<std::string> managed() const;
  // The daemons of other builds that still hold chats.
  const manager::Drains& drains() const { return *drains_; }
  manager::SessionItems& items() { return items_; }
  const ManagerConfig& config() const { return config_; }
  const manager::Timings& timings() const { return timings_; }
  const std::shared_ptr<const SessionLookup>& lookup() const { return lookup_; }
  void forget(const std::string& session_id, const std::shared_ptr<manager::SessionCell>& cell);

  // The start lock, or none when a start holds it longer than the timings allow.
  boost::asio::awaitable<std::optional<base::async::AsyncMutex::Guard>> wait_start_lock();
  // From now on no daemon is started. Closes every daemon connection when the daemons are to be left
  // running, and shuts every daemon down otherwise, drains included.
  boost::asio::awaitable<void> stop(bool leave_daemons_running);
  bool stopped() const { return stopped_.load(); }

 private:
  RpcManager(boost::asio::any_io_executor executor, std::shared_ptr<const SessionLookup> lookup, EventSink events,
             ManagerConfig config, manager::Timings timings);

  boost::asio::awaitable<ClientResult> current();
  boost::asio::awaitable<manager::SessionOutcome> open_in_daemon(std::string session_id,
                                                                 std::optional<std::string> capability);
  agentd::AgentdEventSink session_event_sink();
  void send(const std::string& session_id, const nlohmann::json& event) const;
  agentd::SharedClient current_slot() const;

  // The supervisor (supervisor.cpp).
  static boost::asio::awaitable<void> supervise(std::shared_ptr<RpcManager> self, agentd::SharedClient client);

  const boost::asio::any_io_executor executor_;
  const ManagerConfig config_;
  const std::shared_ptr<const SessionLookup> lookup_;
  const EventSink events_;
  const manager::Timings timings_;

  manager::SessionItems items_;
  mutable std::mutex current_mutex_;  // "agentd current"
  agentd::SharedClient current_;
  base::async::AsyncMutex start_lock_;
  std::shared_ptr<manager::Drains> drains_;  // made with the manager, then never replaced
  base::async::AsyncMutex adoption_lock_;
  bool adopted_ = false;  // under adoption_lock_
  std::atomic<bool> supervising_{false};
  std::atomic<bool> stopped_{false};
};

}  // namespace pi
