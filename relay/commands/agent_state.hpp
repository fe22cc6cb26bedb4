#pragma once
// Read-only questions about a chat's agent: its statistics, its model and thinking state, and the
// slash commands its composer offers. None of them opens the chat.

#include <boost/asio/awaitable.hpp>

#include "relay/commands/outcome.hpp"
#include "relay/state/sessions.hpp"

namespace relay::commands {

boost::asio::awaitable<Outcome> get_session_stats(pi::RpcManager& rpc, ClientCommand command);
boost::asio::awaitable<Outcome> get_agent_state(const state::Sessions& sessions, ClientCommand command);
boost::asio::awaitable<Outcome> get_commands(const state::Sessions& sessions, ClientCommand command);

// The answer of get_agent_state from an agent's state reply and levels reply.
nlohmann::json agent_state_json(const nlohmann::json& agent_state, const nlohmann::json& levels);

}  // namespace relay::commands
