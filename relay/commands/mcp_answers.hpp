#pragma once
// The JSON answers of the MCP commands. Texts from the agent daemon or the file system may not be
// UTF-8; an answer that could not be written fails with 500 and the writer's text instead.
#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/mcp.hpp"
#include "relay/error.hpp"
#include "relay/mcp/catalog.hpp"

namespace relay::commands {

std::expected<nlohmann::json, ApiError> mcp_listing_json(const core::mcp::McpListing& listing);
// {"listing", "name"}: the server just added and the listing that shows it.
std::expected<nlohmann::json, ApiError> mcp_added_json(const std::string& name, const core::mcp::McpListing& listing);
// {"connectors", "googleClientId"}, each connector without an empty "note" or "fix".
std::expected<nlohmann::json, ApiError> mcp_catalog_json(const mcp::McpCatalog& catalog);

}  // namespace relay::commands
