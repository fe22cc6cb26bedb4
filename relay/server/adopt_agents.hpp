#pragma once
// The agent daemon outlives the coding service, so a new service finds chats already open there that
// never went through the session manager. Adoption takes them in as open chats, with a fresh
// capability each, and marks those still streaming as working. It runs once per relay start.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "pi/manager/items.hpp"
#include "relay/state/sessions.hpp"

namespace relay::state {
class Capabilities;
}

namespace relay::server {

struct AdoptTimings {
  std::chrono::milliseconds directory_poll{100};
  std::chrono::milliseconds connect_pause{50};
  int connect_attempts = 20;
  std::chrono::milliseconds capability_retry{1'000};
};

boost::asio::awaitable<void> adopt_agents(state::Sessions sessions, std::shared_ptr<state::Capabilities> capabilities,
                                          AdoptTimings timings = {});

// Whether the chat's agent is in the middle of a turn; a failed or unreadable answer counts as not.
boost::asio::awaitable<std::pair<std::string, bool>> session_streaming(
    std::string session_id, std::shared_ptr<pi::manager::AgentSession> session);

}  // namespace relay::server
