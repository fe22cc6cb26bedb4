#pragma once
// The catalogue of the eight Gmail tools, as "tools/list" answers it.
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace relay::gmail::tools {

// What a tool does to the mailbox, told to the MCP client by the tool's annotations.
enum class Kind { reading, adding, idempotent_change, destructive };

nlohmann::json string_schema(std::string_view description);

// {"name", "description", "inputSchema": {"type": "object", "properties", "required"}, "annotations"}
nlohmann::json tool_entry(std::string_view name, std::string_view description, nlohmann::json properties,
                          const std::vector<std::string_view>& required, Kind kind);

// get_profile, search_threads, get_thread, list_labels, list_drafts, create_draft,
// modify_thread_labels, trash_thread.
nlohmann::json definitions();

}  // namespace relay::gmail::tools
