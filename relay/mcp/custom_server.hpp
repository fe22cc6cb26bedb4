#pragma once
// The configuration of an MCP server the user types in: a URL the agent daemon connects to, or a
// command line it starts. A command line is split into its words here, the way a shell would split
// it, and travels as an argument vector: the daemon never hands it to a shell.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "relay/error.hpp"

namespace relay::mcp {

// Words split at unquoted white space; single quotes keep everything literally, double quotes and a
// backslash outside single quotes keep the next character. "" and '' make empty words.
std::expected<std::vector<std::string>, ApiError> split_command(std::string_view text);

// {"url"} for a text that starts with "http://" or "https://", else {"command", "args"}.
std::expected<nlohmann::json, ApiError> custom_config(std::string_view text);

}  // namespace relay::mcp
