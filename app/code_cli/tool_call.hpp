#pragma once
// What one MCP tool call asks of the coding API: the request it becomes, and the tool result that
// the request's outcome becomes.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "app/code_cli/request.hpp"

namespace app::code_cli {

inline constexpr const char* kInvalidSessionId = "invalid session_id";
inline constexpr const char* kUnknownTool = "unknown coding tool";

// The request of the tool `name` with its arguments (null when absent), or the failure text of the call.
std::expected<ApiCall, std::string> tool_request(std::string_view name, const nlohmann::json& arguments);

// {content: [{type: "text", text}], isError, structuredContent on success}.
nlohmann::json tool_result(const std::expected<nlohmann::json, std::string>& outcome);

}  // namespace app::code_cli
