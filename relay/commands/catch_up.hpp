#pragma once
// Catches a client that starts watching a chat up on what it missed: the agent's open questions, then
// the turn in progress (its start, the message so far, the blocks that ended, the running tools).
#include <string>

#include "relay/state/relay_state.hpp"
#include "relay/ws/connection.hpp"

namespace relay::commands {

void send_catch_up(state::RelayState& state, const ws::Connection& connection, const std::string& session_id);

}  // namespace relay::commands
