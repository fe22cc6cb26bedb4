#pragma once
// The MCP server entry offered to agents when the user adds the Gmail connector: the MCP endpoint and
// the OAuth front on the relay's loopback address, and the saved client ID. Never the secret.
#include <cstdint>
#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "relay/error.hpp"
#include "relay/gmail/service.hpp"

namespace relay::gmail {

// "http://127.0.0.1:<port>": every address the connector publishes starts with it, whatever address
// the client used to reach the relay.
std::string loopback_base(std::uint16_t relay_port);

// {"description", "oauth": {"authServerMetadataUrl", "clientId", "scope"}, "url"}; 400 "Add your
// Google OAuth client first" while no client is saved. Blocks on the secret store.
std::expected<nlohmann::json, ApiError> server_config(GmailService& service, std::uint16_t relay_port);

}  // namespace relay::gmail
