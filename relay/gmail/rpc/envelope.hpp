#pragma once
// The JSON-RPC 2.0 answers of the Gmail MCP server and the results of its methods.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace relay::gmail::rpc {

// The protocol versions the server speaks; any other asked for is answered with the first.
inline constexpr std::string_view kVersions[] = {"2025-06-18", "2025-03-26", "2024-11-05"};

// The result of "initialize": the chosen version, the tools capability, the server's name and version,
// and instructions that name the mailbox when its address is known.
nlohmann::json initialize(const nlohmann::json& params, const std::optional<std::string>& address);

// A tool's value as MCP content: the value as pretty JSON text, and the value itself as structured
// content when it is an object.
nlohmann::json tool_result(const nlohmann::json& value);

// {"jsonrpc": "2.0", "id", "error": {"code", "message"}}
nlohmann::json error(nlohmann::json id, std::int64_t code, std::string message);

// {"jsonrpc": "2.0", "id", "result"}
nlohmann::json success(nlohmann::json id, nlohmann::json result);

}  // namespace relay::gmail::rpc
