#pragma once
// One connection to an agent daemon: calls with ids and deadlines, subscriptions, the open-session
// set, closing and shutting the daemon down. The handshake builds it and starts its reader task; the
// reader keeps it alive until the connection ends.
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/async/mutex.hpp"
#include "base/async/oneshot.hpp"
#include "base/fs/unique_fd.hpp"
#include "pi/agentd/config.hpp"
#include "pi/agentd/records.hpp"
#include "pi/error.hpp"

namespace pi::agentd {

namespace detail {
struct ClientInternals;
class PendingCalls;
}  // namespace detail

using CallResult = std::expected<nlohmann::json, error::Error>;

// Called for every event frame, in frame order: the session (none when the frame names none) and the
// event. Sinks run on the reader task and must not block.
using AgentdEventSink = std::function<void(const std::optional<std::string>& session, const nlohmann::json& event)>;
// Called for every state frame that passed the sequence check.
using StateSink = std::function<void(const StateFrame& frame)>;

// One call waiting for its answer.
struct PendingCall {
  std::string method;
  std::optional<std::string> session_id;
  std::optional<std::string> topic;  // only for "subscribe"
  std::chrono::steady_clock::time_point deadline;
  // Sent by whoever takes the call out first; dropped unsent when the connection ends.
  base::async::OneShotSender<CallResult> reply;
};

class AgentdClient;
using SharedClient = std::shared_ptr<AgentdClient>;
using HandshakeOutcome = std::expected<SharedClient, ConnectFailure>;
using Duration = std::chrono::steady_clock::duration;

class AgentdClient : public std::enable_shared_from_this<AgentdClient> {
 public:
  ~AgentdClient();

  boost::asio::awaitable<CallResult> call(std::string method, nlohmann::json params, Duration deadline);
  boost::asio::awaitable<CallResult> subscribe(std::string topic, Duration deadline);
  // Ends this app's use of the connection; the daemon keeps running.
  boost::asio::awaitable<void> close();
  // Asks the daemon to stop, closes, and makes sure its process is gone.
  boost::asio::awaitable<std::expected<void, error::Error>> shutdown(Duration grace);

  std::vector<std::string> open_sessions_now() const;
  void forget_open_session(const std::string& session_id);

  bool closed() const { return closed_.load(); }
  const AgentdHello& hello() const { return hello_; }
  const AgentdConfig& config() const { return config_; }
  const std::filesystem::path& socket_path() const { return socket_path_; }
  const AgentdEventSink& event_sink() const { return event_sink_; }
  const StateSink& state_sink() const { return state_sink_; }

  // Runs the handshake on a connected socket and, on success, starts the reader task. With `foreign`
  // clear (this app's own socket) a daemon of another version or build is replaced.
  static boost::asio::awaitable<HandshakeOutcome> handshake(base::fs::UniqueFd socket, AgentdConfig config,
                                                            std::filesystem::path socket_path,
                                                            AgentdEventSink event_sink, StateSink state_sink,
                                                            bool foreign);
  // The only way the service gets a client for its own daemon: connects, launching when nothing answers.
  static boost::asio::awaitable<std::expected<SharedClient, error::Error>> connect_or_launch(AgentdConfig config,
                                                                                            AgentdEventSink event_sink,
                                                                                            StateSink state_sink);
  // For other builds' and installations' sockets: never launches or stops anything. None when nothing
  // usable answers there.
  static boost::asio::awaitable<std::expected<SharedClient, error::Error>> connect(AgentdConfig config,
                                                                                  std::filesystem::path socket_path,
                                                                                  AgentdEventSink event_sink,
                                                                                  StateSink state_sink);

  struct WriteHalf;  // the connection's sending side, defined with the socket code

 private:
  friend struct detail::ClientInternals;
  friend struct ReaderSteps;
  AgentdClient(AgentdConfig config, std::filesystem::path socket_path, AgentdHello hello,
               std::unique_ptr<WriteHalf> write_half, AgentdEventSink event_sink, StateSink state_sink);

  const AgentdConfig config_;
  const std::filesystem::path socket_path_;
  const AgentdHello hello_;
  const AgentdEventSink event_sink_;
  const StateSink state_sink_;

  base::async::AsyncMutex writer_lock_;
  std::unique_ptr<WriteHalf> write_half_;  // used under writer_lock_

  // Shared with the connection's deadline wait, which must not hold the client itself.
  const std::shared_ptr<detail::PendingCalls> pending_;
  std::atomic<std::uint64_t> next_call_id_{0};

  base::async::AsyncMutex topics_lock_;
  std::unordered_map<std::string, std::uint64_t> topic_seq_;  // under topics_lock_
  base::async::AsyncMutex resync_lock_;
  std::unordered_set<std::string> resyncing_;  // under resync_lock_

  mutable std::mutex open_sessions_lock_;  // "open sessions"
  std::unordered_set<std::string> open_sessions_;

  std::atomic<bool> closed_{false};
};

}  // namespace pi::agentd
