#pragma once
// The session manager's cache of opened chats ("items"): per session id a once-cell that holds, once
// filled, the outcome of opening the chat in a daemon. Removing an entry makes the next use open the
// chat again, on whichever daemon then owns it.
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/async/once_cell.hpp"
#include "pi/agentd/client.hpp"
#include "pi/error.hpp"

namespace pi::manager {

// A chat opened in a daemon: its id and the connection that opened it.
struct AgentSession {
  std::string id;
  agentd::SharedClient client;
};

using SessionOutcome = std::expected<std::shared_ptr<AgentSession>, error::Error>;
using SessionCell = base::async::OnceCell<SessionOutcome>;

class SessionItems {
 public:
  // The chat's cell, made empty when there is none.
  std::shared_ptr<SessionCell> cell(const std::string& session_id);
  void remove(const std::string& session_id);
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
