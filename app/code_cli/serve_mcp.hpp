#pragma once
// The MCP server of the command-line client: JSON-RPC 2.0, one message a line, on its standard streams.
// Each tool call is one request to the coding API with the client's token; requests are answered one
// at a time in arrival order. Only a failure of the streams ends it before the end of input.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/code_cli/line_stream.hpp"
#include "base/http/client.hpp"

namespace app::code_cli {

inline constexpr const char* kProtocolVersion = "2025-06-18";

// The answer to one message, or nothing for a message that gets none (a notification).
boost::asio::awaitable<std::optional<nlohmann::json>> answer_message(const base::http::Client& client,
                                                                     const std::optional<std::string>& token,
                                                                     const nlohmann::json& message);

boost::asio::awaitable<std::expected<void, std::string>> serve_mcp(const base::http::Client& client,
                                                                   std::optional<std::string> token, Stdio stdio = {});

}  // namespace app::code_cli
