#pragma once
// One connected host of the previous major version: the small process that runs one chat's Pi and
// speaks lines on a Unix socket. Shared by the registry, the host's watcher, its line reader and any
// caller that looked it up; when the last holder lets go, the connection is shut for writing.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "base/async/mutex.hpp"
#include "base/async/notify.hpp"
#include "base/async/oneshot.hpp"
#include "base/async/watch.hpp"
#include "base/net/unix_socket.hpp"
#include "base/sync/poisonable_mutex.hpp"

namespace relay::legacy_hosts {

class Agent {
 public:
  // `connection` is the socket to the host; its reading side belongs to the watcher. `pid` is the
  // chat's Pi, and the id of its process group.
  Agent(std::string session_id, std::int32_t pid, std::shared_ptr<base::net::UnixSocket> connection);
  ~Agent();
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  const std::string& session_id() const { return session_id_; }
  std::int32_t pid() const { return pid_; }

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

 private:
  const std::string session_id_;
  const std::int32_t pid_;
};

}  // namespace relay::legacy_hosts
