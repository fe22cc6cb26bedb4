/*
 * Builds the list of tools that a client is shown, each with a JSON Schema for its arguments and a
 * hint on whether it only reads. Small helpers make the schema pieces that several tools share,
 * tool assembles one entry from them, and tools puts the entries in order. The names must match
 * those that tool_request accepts, since a name it doesn't know ends in its unknown-tool failure.
 * The list is built anew on each call and holds no shared state.
 */
#include "app/code_cli/tools.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

namespace app::code_cli {
namespace {

// Membership here is the sole source of readOnlyHint. A tool left out is announced as one that may
// change something.
constexpr std::array<std::string_view, 8> kReadOnlyTools = {
    "code_get", "code_list", "code_read", "code_open", "code_events", "code_changes", "code_capabilities",
    "code_interactions"};

constexpr std::string_view kControlDescription =
    "Submit an independently receipted coding control. A receipt means acceptance, not task success.";

nlohmann::json typed(const char* type) { return {{"type", type}}; }

// Both members are required inside the model object, although code_create leaves the model itself
// optional. A model with only an id doesn't meet the schema.
nlohmann::json model_schema() {
  return {{"type", "object"},
          {"properties", {{"provider", typed("string")}, {"id", typed("string")}}},
          {"required", nlohmann::json::array({"provider", "id"})}};
}

// The tools that use this list require session_id alone, so cursor and limit may be left out.
std::vector<ToolArgument> session_page() {
  return {{"session_id", typed("string")}, {"cursor", typed("integer")}, {"limit", typed("integer")}};
}

// The callers require session_id and command_id. The other two stay optional, since an action such
// as interrupt shares this schema with prompt.
std::vector<ToolArgument> control() {
  return {{"session_id", typed("string")},
          {"command_id", typed("string")},
          {"text", typed("string")},
          {"expected_revision", typed("integer")}};
}

}  // namespace

nlohmann::json tool(std::string_view name, std::string_view description, const std::vector<ToolArgument>& properties,
                    const std::vector<std::string_view>& required) {
  // Starting from an explicit object makes a tool without arguments show {} for its properties; a
  // default JSON value would be written as null. The same holds for the array of required names
  // below.
  auto members = nlohmann::json::object();
  // The argument name is the key, so a repeated name would keep only the last schema.
  for (const auto& [argument, schema] : properties) members[std::string(argument)] = schema;
  auto names = nlohmann::json::array();
  for (const auto argument : required) names.push_back(argument);
  const bool read_only = std::ranges::find(kReadOnlyTools, name) != kReadOnlyTools.end();
  // The JSON object sorts its keys, so the order written here doesn't decide the order in the
  // output.
  return {{"name", name},
          {"description", description},
          {"annotations", {{"readOnlyHint", read_only}}},
          {"inputSchema", {{"type", "object"}, {"properties", std::move(members)}, {"required", std::move(names)}}}};
}

nlohmann::json tools() {
  auto list = nlohmann::json::array();
  list.push_back(tool("code_capabilities", "Inspect service compatibility and native coding access", {}, {}));
  list.push_back(tool("code_list", "List authorized coding sessions", {}, {}));
  list.push_back(tool("code_create",
                      "Create a native Pi coding session in an authorized directory. Return a durable receipt "
                      "immediately.",
                      {{"command_id", typed("string")},
                       {"delegation_id", typed("string")},
                       {"cwd", typed("string")},
                       {"name", typed("string")},
                       {"model", model_schema()},
                       {"thinking", typed("string")},
                       {"text", typed("string")}},
                      {"command_id", "cwd"}));
  list.push_back(tool("code_get", "Inspect state", session_page(), {"session_id"}));
  list.push_back(tool("code_read", "Read transcript page", session_page(), {"session_id"}));
  list.push_back(tool("code_changes", "Read Git status and changes", session_page(), {"session_id"}));
  list.push_back(tool("code_interactions", "Read pending questions", session_page(), {"session_id"}));
  list.push_back(tool("code_open", "Show the same session in a connected desktop", session_page(), {"session_id"}));
  // One description and one schema serve all six controls. A control added here also needs its
  // name in kControlTools, or calling it fails as unknown.
  for (const auto* name : {"code_prompt", "code_steer", "code_follow_up", "code_interrupt", "code_resume", "code_compact"})
    list.push_back(tool(name, kControlDescription, control(), {"session_id", "command_id"}));
  // Nothing is required, because tool_request fills in 0 for after and 100 for limit.
  list.push_back(tool("code_events", "Replay durable authorized events",
                      {{"after", typed("integer")}, {"limit", typed("integer")}}, {}));
  list.push_back(tool("code_resolve_interaction", "Answer the exact pending interaction",
                      {{"interaction_id", typed("string")}, {"command_id", typed("string")}, {"response", typed("object")}},
                      {"interaction_id", "command_id", "response"}));
  return list;
}

}  // namespace app::code_cli
