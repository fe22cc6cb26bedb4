#pragma once
// The MCP server configuration under which the agent daemon reaches the relay's own Gmail server.
#include <cstdint>
#include <expected>

#include <nlohmann/json.hpp>

#include "relay/error.hpp"
#include "relay/gmail/service.hpp"

namespace relay::gmail {

// {"url": the Gmail MCP endpoint on the relay's loopback port, "description"}; 400 "Add your Google
// OAuth client first" while no client is saved, since the server could sign no one in.
std::expected<nlohmann::json, ApiError> server_config(GmailService& service, std::uint16_t relay_port);

}  // namespace relay::gmail
