#pragma once
// What the relay does with one event of the agent daemon or of a previous-version host: it is folded
// into the chat's live turn and open questions and sent to the chat's /ws clients as an "rpc_event",
// and the working set, capabilities and follow-up tasks are kept up to date from it. Before that, the
// events go to the coding event log.
#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "relay/state/agent_events.hpp"

namespace relay::state {
struct RelayState;
}
namespace store::code {
class CodeStore;
}

namespace relay::server {

// Events that came together reach the coding log in one transaction: one flush to the disk for a
// busy moment rather than one per event. Each is logged in its order.
void observe(const store::code::CodeStore& store, std::span<const state::AgentEvent> events);

// `event` is observed already. Follow-ups that may wait (a grant, a resubscription, a revocation) run
// beside the caller, on `executor`.
void handle(const std::shared_ptr<state::RelayState>& state, const boost::asio::any_io_executor& executor,
            const std::string& chat, nlohmann::json& event);

// Milliseconds since 1970, 0 before it.
std::uint64_t unix_ms(std::chrono::system_clock::time_point time);

}  // namespace relay::server
