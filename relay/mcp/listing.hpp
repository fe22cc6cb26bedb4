#pragma once
// The two listings the agent daemon keeps: the MCP servers of a folder, and the names of every server
// already configured.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/mcp.hpp"
#include "relay/protocol/client_command.hpp"
#include "relay/error.hpp"
#include "relay/state/relay_state.hpp"

namespace relay::mcp {

// "mcp.list" for the command's folder (and its `refresh`); a reply that is no listing is 500
// "decode MCP listing: …".
boost::asio::awaitable<std::expected<core::mcp::McpListing, ApiError>> list(std::shared_ptr<state::RelayState> state,
                                                                          ClientCommand command);

// The text entries of the "mcp.names" reply's "names"; none when it has no such list.
boost::asio::awaitable<std::expected<std::vector<std::string>, ApiError>> names(std::shared_ptr<state::RelayState> state);

// The listing read from a reply.
std::expected<core::mcp::McpListing, ApiError> read_listing(const nlohmann::json& reply);

}  // namespace relay::mcp
