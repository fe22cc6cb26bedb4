#pragma once
// One connected host of the previous major version: the small process that runs one chat's Pi and
// speaks lines on a Unix socket. Shared by the registry, the host's watcher, its line reader and any
// caller that looked it up; when the last holder lets go, the connection is shut for writing.
#include <boost/asio/awaitable.hpp>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json_fwd.hpp>

#include "base/async/mutex.hpp"
#include "base/async/notify.hpp"
#include "base/async/oneshot.hpp"
#include "base/async/watch.hpp"
#include "base/net/unix_socket.hpp"
#include "base/sync/poisonable_mutex.hpp"
#include "pi/manager/rpc_manager.hpp"
#include "relay/error.hpp"

namespace relay::legacy_hosts {

class Agent {
 public:
  // `connection` is the socket to the host, used here for writing only. `pid` is the chat's Pi, and
  // the id of its process group; `host` is the process at the other end of the socket.
  Agent(std::string session_id, std::int32_t pid, pid_t host, std::shared_ptr<base::net::UnixSocket> connection,
        std::chrono::milliseconds request_limit);
  ~Agent();
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  const std::string& session_id() const { return session_id_; }
  std::int32_t pid() const { return pid_; }
  pid_t host() const { return host_; }

  // Writes the value as one compact line; no reply is awaited.
  boost::asio::awaitable<std::expected<void, ApiError>> send_line(const nlohmann::json& value);
  // Sends the command under a fresh id "legacy-<n>" and waits for the reply of that id, all within the
  // request limit. The reply object when its "success" is true.
  boost::asio::awaitable<std::expected<nlohmann::json, ApiError>> request(nlohmann::json command);
  // One "o" line of the host: a reply goes to its waiter; any other object goes to the sink.
  void on_stdout(const pi::EventSink& sink, std::string_view payload);
  // The host has ended: every request still waiting, and every later one, fails at once.
  void drop_waiters();

  // True once the chat has been handed back.
  base::async::Watch<bool> closed{false};
  // One line written at a time: taken across the write of a line.
  base::async::AsyncMutex writer;
  std::shared_ptr<base::net::UnixSocket> connection;
  // Callers waiting for the reply to a request, by request id; under `waiters_lock`.
  base::sync::PoisonableMutex waiters_lock{"legacy waiters"};
  std::unordered_map<std::string, base::async::OneShotSender<nlohmann::json>> waiters;
  // A request takes the incremented value: the first request is number 1.
  std::atomic<std::uint64_t> next_request{0};
  // Raised when the host reports that the agent's turn ended.
  base::async::Notify ended;
  // Set once the Pi was found not to be the host's own process: it is never signalled then.
  std::atomic<bool> signal_refused{false};

 private:
  boost::asio::awaitable<std::expected<nlohmann::json, ApiError>> send_and_wait(
      const nlohmann::json& command, base::async::OneShotReceiver<nlohmann::json>& reply);

  const std::string session_id_;
  const std::int32_t pid_;
  const pid_t host_;
  const std::chrono::milliseconds request_limit_;
  bool host_ended_ = false;  // under waiters_lock
};

}  // namespace relay::legacy_hosts
