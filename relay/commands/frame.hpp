#pragma once
// The frame around every /ws command: the chat checks, the answers for chats in containers and on
// previous-version agents, the dispatch on the kind, and the one "response" to the client.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "relay/protocol/client_command.hpp"
#include "relay/error.hpp"
#include "relay/state/relay_state.hpp"
#include "relay/ws/connection.hpp"

namespace relay::commands {

using SharedState = std::shared_ptr<state::RelayState>;
using SharedConnection = std::shared_ptr<ws::Connection>;
// A success carries its value, if the command has one.
using Outcome = std::expected<std::optional<nlohmann::json>, ApiError>;

// Runs the command and queues its "response" for the connection's client.
boost::asio::awaitable<void> handle_command(SharedState state, SharedConnection connection, ClientCommand command);

boost::asio::awaitable<Outcome> execute(SharedState state, SharedConnection connection, ClientCommand command);

// The answer for a kind whose handler this build does not have.
Outcome not_available(CommandKind kind);

// The kinds that name a chat which must be found first, and that a container answers for.
bool chat_bound(CommandKind kind);

}  // namespace relay::commands
