/*
 * Builds the JSON value of an MCP listing from the inside out: to_value makes one object per
 * server, and each server nests its tool objects and, when it has one, its plugin object. Members
 * that a record must always show are set in the initialiser, and the others are added afterwards
 * only when they hold something. The unit also gives approval modes their text and holds the
 * compiled readers of the listing's records.
 */
#include <nlohmann/json.hpp>

#include "core/mcp.hpp"

namespace core::mcp {
namespace {

using nlohmann::json;

// Leaves out what the listing marks as omitted when empty.
template <class Value>
void put_unless_empty(json& object, const char* key, const Value& value) {
  if (!value.empty()) object[key] = value;
}

json plugin_value(const McpPlugin& plugin) {
  // The outer braces give an object, not an array, because their one element is a two-element list
  // that starts with a string.
  json object = {{"name", plugin.name}};
  put_unless_empty(object, "version", plugin.version);
  put_unless_empty(object, "skills", plugin.skills);
  return object;
}

json tool_value(const McpTool& tool) {
  json object = {{"name", tool.name}, {"exposure", tool.exposure}};
  put_unless_empty(object, "description", tool.description);
  // Presence is what counts for these two hints: an explicit false is written, and only an unset
  // one is left out.
  if (tool.read_only) object["readOnly"] = *tool.read_only;
  if (tool.destructive) object["destructive"] = *tool.destructive;
  put_unless_empty(object, "approval", tool.approval);
  return object;
}

json server_value(const McpServer& server) {
  // "tools" starts as an empty array so that a server without tools still shows [] instead of
  // lacking the member.
  json object = {
      {"name", server.name},         {"scope", server.scope}, {"source", server.source},
      {"enabled", server.enabled},   {"exposure", server.exposure}, {"transport", server.transport},
      {"state", server.state},       {"tools", json::array()},      {"oauth", server.oauth},
  };
  for (const McpTool& tool : server.tools) object["tools"].push_back(tool_value(tool));
  put_unless_empty(object, "target", server.target);
  put_unless_empty(object, "staleTools", server.stale_tools);
  put_unless_empty(object, "error", server.error);
  put_unless_empty(object, "description", server.description);
  put_unless_empty(object, "about", server.about);
  put_unless_empty(object, "approvalDefault", server.approval_default);
  if (server.plugin) object["plugin"] = plugin_value(*server.plugin);
  return object;
}

}  // namespace

json to_value(const McpListing& listing) {
  json object = {{"servers", json::array()}, {"errors", listing.errors}, {"checkedAt", listing.checked_at}};
  for (const McpServer& server : listing.servers) object["servers"].push_back(server_value(server));
  put_unless_empty(object, "note", listing.note);
  return object;
}

json McpServer::serialize(const McpListing& listing) { return to_value(listing); }

std::string_view name(ApprovalMode mode) {
  // A mode that the variants table does not list gives the empty text.
  for (const auto& [text, value] : read::EnumTraits<ApprovalMode>::variants) {
    if (value == mode) return text;
  }
  return {};
}

}  // namespace core::mcp

namespace core::read {

template Result<mcp::McpPlugin> read_record<mcp::McpPlugin>(Input&);
template Result<mcp::McpTool> read_record<mcp::McpTool>(Input&);
template Result<mcp::McpServer> read_record<mcp::McpServer>(Input&);
template Result<mcp::McpListing> read_record<mcp::McpListing>(Input&);

}  // namespace core::read
