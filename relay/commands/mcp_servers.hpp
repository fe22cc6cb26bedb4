#pragma once
// The MCP commands: a folder's servers listed and changed, one added from the connector catalogue,
// and a server's sign-in and connection driven. The agent daemon keeps the servers; each change is
// answered with a fresh listing so that the client shows what the daemon now holds.
#include <boost/asio/awaitable.hpp>

#include <string>

#include "relay/commands/frame.hpp"

namespace relay::commands {

boost::asio::awaitable<Outcome> mcp_servers(SharedState state, ClientCommand command);
boost::asio::awaitable<Outcome> mcp_set_enabled(SharedState state, ClientCommand command);
boost::asio::awaitable<Outcome> mcp_set_tools(SharedState state, ClientCommand command);
boost::asio::awaitable<Outcome> mcp_set_access(SharedState state, ClientCommand command);
boost::asio::awaitable<Outcome> mcp_remove(SharedState state, ClientCommand command);
boost::asio::awaitable<Outcome> mcp_add(SharedState state, ClientCommand command);

// Sends `method` with the folder and the server's name as typed, and answers the daemon's reply
// unchanged: "mcp_login", "mcp_logout" and "mcp_reconnect".
boost::asio::awaitable<Outcome> mcp_server_action(SharedState state, ClientCommand command, std::string method);
boost::asio::awaitable<Outcome> mcp_complete_login(SharedState state, ClientCommand command);
boost::asio::awaitable<Outcome> mcp_cancel_login(SharedState state, ClientCommand command);

// The connector catalogue; "gmail_set_client" saves the Google OAuth client first.
Outcome mcp_catalog(state::RelayState& state);
Outcome gmail_set_client(state::RelayState& state, const ClientCommand& command);

// The command's "requestId" for the daemon, or a new one when the client sent none.
std::string daemon_request_id(const ClientCommand& command);

}  // namespace relay::commands
