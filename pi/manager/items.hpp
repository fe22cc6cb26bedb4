#pragma once
// The session manager's cache of opened chats ("items"): per session id a once-cell that holds, once
// filled, the outcome of opening the chat in a daemon. Removing an entry makes the next use open the
// chat again, on whichever daemon then owns it.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/async/once_cell.hpp"
#include "pi/agentd/client.hpp"
#include "pi/error.hpp"

namespace pi::manager {

// A chat opened in a daemon: its id and the connection that opened it. Once the connection has
// closed the handle is stale, and the next open replaces it.
struct AgentSession {
  std::string id;
  agentd::SharedClient client;

  static std::shared_ptr<AgentSession> from_agentd(std::string id, agentd::SharedClient client);

  // A call for this chat: "sessionId" is set, and the calls that start agent work get a fresh
  // "requestId" unless the caller gave one. A reply comes back wrapped as the Pi agent's replies are,
  // {"success": true, "data": reply}.
  boost::asio::awaitable<std::expected<nlohmann::json, error::Error>> call(std::string method, nlohmann::json params,
                                                                          agentd::Duration deadline) const;
};

using SessionOutcome = std::expected<std::shared_ptr<AgentSession>, error::Error>;
using SessionCell = base::async::OnceCell<SessionOutcome>;

class SessionItems {
 public:
  // The chat's cell, made empty when there is none.
  std::shared_ptr<SessionCell> cell(const std::string& session_id);
  void remove(const std::string& session_id);
  void clear();
  // Puts in a cell already filled with the session, in place of any entry the chat had.
  void put(const std::string& session_id, std::shared_ptr<AgentSession> session);
  // Removes the entry only while it is this very cell, not one that replaced it.
  void forget(const std::string& session_id, const std::shared_ptr<SessionCell>& cell);
  // The chat's cell holds a session whose connection is open.
  bool running(const std::string& session_id) const;
  std::vector<std::string> running_ids() const;

 private:
  mutable std::mutex mutex_;  // "items"
  std::unordered_map<std::string, std::shared_ptr<SessionCell>> cells_;
};

}  // namespace pi::manager
