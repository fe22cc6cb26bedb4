#include "relay/gmail/server_config.hpp"

#include <string>

namespace relay::gmail {

std::expected<nlohmann::json, ApiError> server_config(GmailService& service, std::uint16_t relay_port) {
  if (!service.client()) return std::unexpected(ApiError::bad_request("Add your Google OAuth client first"));
  return nlohmann::json{
      {"url", "http://127.0.0.1:" + std::to_string(relay_port) + "/gmail/mcp"},
      {"description", "Gmail: read, search and draft mail in the inboxes signed in on this Mac."},
  };
}

}  // namespace relay::gmail
