#pragma once
// The one consumer of the agent events channel. Each event is observed for the coding event log,
// folded into the chat's live turn and open questions, and sent to the chat's /ws clients as an
// "rpc_event"; the working set, capabilities and follow-up tasks are kept up to date from it.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>

#include "base/async/unbounded_channel.hpp"
#include "relay/state/agent_events.hpp"
#include "relay/state/relay_state.hpp"

namespace relay::server {

// Ends when every sender of the channel is gone.
boost::asio::awaitable<void> live_events(std::shared_ptr<state::RelayState> state,
                                         base::async::UnboundedReceiver<state::AgentEvent> events);

// Milliseconds since 1970, 0 before it.
std::uint64_t unix_ms(std::chrono::system_clock::time_point time);

}  // namespace relay::server
