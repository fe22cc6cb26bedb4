/*
 * Builds the client's JSON for MCP listings, additions and the catalogue. Each answer passes
 * through writable, so a text that cannot be serialised becomes an error here.
 */
#include "relay/commands/mcp_answers.hpp"

#include <nlohmann/json.hpp>

namespace relay::commands {

namespace {

std::expected<nlohmann::json, ApiError> writable(nlohmann::json value) {
  try {
    // The text is thrown away: dump() throws on invalid UTF-8, and this trial run makes it do so
    // where it can be caught.
    static_cast<void>(value.dump());
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(ApiError{500, error.what()});
  }
  return value;
}

}  // namespace

std::expected<nlohmann::json, ApiError> mcp_listing_json(const core::mcp::McpListing& listing) {
  return writable(core::mcp::to_value(listing));
}

std::expected<nlohmann::json, ApiError> mcp_added_json(const std::string& name, const core::mcp::McpListing& listing) {
  return writable({{"name", name}, {"listing", core::mcp::to_value(listing)}});
}

std::expected<nlohmann::json, ApiError> mcp_catalog_json(const mcp::McpCatalog& catalog) {
  // Made an array at once, so that a catalogue without connectors gives [] and not null.
  auto connectors = nlohmann::json::array();
  for (const auto& connector : catalog.connectors) {
    nlohmann::json entry{{"id", connector.id}, {"ready", connector.ready}};
    if (!connector.note.empty()) entry["note"] = connector.note;
    if (!connector.fix.empty()) entry["fix"] = connector.fix;
    connectors.push_back(std::move(entry));
  }
  return writable({{"connectors", std::move(connectors)}, {"googleClientId", catalog.google_client_id}});
}

}  // namespace relay::commands
