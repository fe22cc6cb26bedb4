#pragma once
// The frame around every /ws command: the chat checks, the answers for chats in containers and on
// previous-version agents, the dispatch on the kind, and the one "response" to the client. The frame
// holds the relay state and the connection for as long as the command runs, and hands each command
// the parts it uses.
#include <boost/asio/awaitable.hpp>

#include <memory>

#include "relay/commands/outcome.hpp"

namespace relay::state {
struct RelayState;
}

namespace relay::commands {

class Connection;

// Runs the command and queues its "response" for the connection's client.
boost::asio::awaitable<void> handle_command(std::shared_ptr<state::RelayState> state,
                                            std::shared_ptr<Connection> connection, ClientCommand command);

boost::asio::awaitable<Outcome> execute(std::shared_ptr<state::RelayState> state,
                                        std::shared_ptr<Connection> connection, ClientCommand command);

// The kinds that name a chat which must be found first, and that a container answers for.
bool chat_bound(CommandKind kind);

}  // namespace relay::commands
