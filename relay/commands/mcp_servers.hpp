#pragma once
// The MCP commands: a folder's servers listed and changed, one added from the connector catalogue,
// and a server's sign-in and connection driven. The agent daemon keeps the servers; each change is
// answered with a fresh listing so that the client shows what the daemon now holds.
#include <boost/asio/awaitable.hpp>

#include <string>

#include "relay/commands/outcome.hpp"
#include "relay/state/features.hpp"
#include "relay/state/sessions.hpp"

namespace relay::commands {

boost::asio::awaitable<Outcome> mcp_servers(const state::Sessions& sessions, ClientCommand command);
boost::asio::awaitable<Outcome> mcp_set_enabled(const state::Sessions& sessions, ClientCommand command);
boost::asio::awaitable<Outcome> mcp_set_tools(const state::Sessions& sessions, ClientCommand command);
boost::asio::awaitable<Outcome> mcp_set_access(const state::Sessions& sessions, ClientCommand command);
boost::asio::awaitable<Outcome> mcp_remove(const state::Sessions& sessions, ClientCommand command);
boost::asio::awaitable<Outcome> mcp_add(const state::Sessions& sessions, const state::Features& features,
                                        std::uint16_t port, ClientCommand command);

// Sends `method` with the folder and the server's name as typed, and answers the daemon's reply
// unchanged: "mcp_login", "mcp_logout" and "mcp_reconnect".
boost::asio::awaitable<Outcome> mcp_server_action(const state::Sessions& sessions, ClientCommand command,
                                                  std::string method);
boost::asio::awaitable<Outcome> mcp_complete_login(pi::RpcManager& rpc, ClientCommand command);
boost::asio::awaitable<Outcome> mcp_cancel_login(pi::RpcManager& rpc, ClientCommand command);

// The connector catalogue; "gmail_set_client" saves the Google OAuth client first.
Outcome mcp_catalog(gmail::GmailService& gmail, const mcp::Settings& settings);
Outcome gmail_set_client(gmail::GmailService& gmail, const mcp::Settings& settings, const ClientCommand& command);

// The command's "requestId" for the daemon, or a new one when the client sent none.
std::string daemon_request_id(const ClientCommand& command);

}  // namespace relay::commands
