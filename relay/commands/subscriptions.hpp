#pragma once
// What a client hears: its hub topics, and its watches of chats' transcripts, each of which keeps the
// agent daemon's transcript subscription of the chat open and catches the client up on the turn the
// agent is running.
#include <boost/asio/awaitable.hpp>

#include "relay/commands/outcome.hpp"
#include "relay/state/sessions.hpp"

namespace relay {
class Hub;
}
namespace relay::state {
struct LiveRuns;
class Transcripts;
}  // namespace relay::state

namespace relay::commands {

class Connection;

Outcome subscribe(Hub& hub, Connection& connection, const ClientCommand& command);
boost::asio::awaitable<Outcome> subscribe_transcript(const state::Sessions& sessions, Hub& hub, state::LiveRuns& live,
                                                     Connection& connection, ClientCommand command);
boost::asio::awaitable<Outcome> unsubscribe_transcript(state::Transcripts& transcripts, Hub& hub,
                                                       Connection& connection, ClientCommand command);
// Queues one agent event of the chat for this client alone.
void send_rpc_event(Hub& hub, const Connection& connection, const std::string& session_id, nlohmann::json event);

}  // namespace relay::commands
