#pragma once
// What a client hears: its hub topics, and its watches of chats' transcripts, each of which keeps the
// agent daemon's transcript subscription of the chat open and catches the client up on the turn the
// agent is running.
#include <boost/asio/awaitable.hpp>

#include "relay/commands/frame.hpp"

namespace relay::commands {

Outcome subscribe(state::RelayState& state, ws::Connection& connection, const ClientCommand& command);
boost::asio::awaitable<Outcome> subscribe_transcript(SharedState state, SharedConnection connection,
                                                     ClientCommand command);
boost::asio::awaitable<Outcome> unsubscribe_transcript(SharedState state, SharedConnection connection,
                                                       ClientCommand command);

// Queues one agent event of the chat for this client alone.
void send_rpc_event(state::RelayState& state, const ws::Connection& connection, const std::string& session_id,
                    nlohmann::json event);

}  // namespace relay::commands
