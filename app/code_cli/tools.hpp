#pragma once
// The catalogue of coding tools the MCP server offers: one entry per tool with its description, its
// input schema and whether it only reads.
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace app::code_cli {

// One argument of a tool: its name and its schema.
using ToolArgument = std::pair<std::string_view, nlohmann::json>;

// The entry {annotations: {readOnlyHint}, description, inputSchema, name}.
nlohmann::json tool(std::string_view name, std::string_view description, const std::vector<ToolArgument>& properties,
                    const std::vector<std::string_view>& required);

// The sixteen entries, in list order.
nlohmann::json tools();

}  // namespace app::code_cli
