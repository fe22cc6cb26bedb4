#pragma once
// The two listings the agent daemon keeps: the MCP servers of a folder, and the names of every server
// already configured.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/mcp.hpp"
#include "relay/error.hpp"

namespace pi {
class RpcManager;
}

namespace relay::mcp {

// "mcp.list" for the folder; a reply that is no listing is 500 "decode MCP listing: …".
boost::asio::awaitable<std::expected<core::mcp::McpListing, ApiError>> list(pi::RpcManager& rpc,
                                                                            const std::filesystem::path& cwd,
                                                                            bool refresh);

// The text entries of the "mcp.names" reply's "names"; none when it has no such list.
boost::asio::awaitable<std::expected<std::vector<std::string>, ApiError>> names(pi::RpcManager& rpc);

// The listing read from a reply.
std::expected<core::mcp::McpListing, ApiError> read_listing(const nlohmann::json& reply);

}  // namespace relay::mcp
