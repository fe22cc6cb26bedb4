#pragma once
// The one consumer of the agent events channel. Each event is observed for the coding event log and
// then handled (live_event.hpp). Chats' events are handled side by side, each chat's in its order.
#include <boost/asio/awaitable.hpp>

#include <memory>

#include "base/async/unbounded_channel.hpp"
#include "relay/state/agent_events.hpp"

namespace relay::state {
struct RelayState;
}

namespace relay::server {

// Ends when every sender of the channel is gone and every event sent has been handled; aborted, it
// ends once the tasks it started for the chats have unwound.
boost::asio::awaitable<void> live_events(std::shared_ptr<state::RelayState> state,
                                         base::async::UnboundedReceiver<state::AgentEvent> events);

}  // namespace relay::server
