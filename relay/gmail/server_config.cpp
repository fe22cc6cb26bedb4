/*
 * Builds the connector entry from the saved client and the relay's port. The service is asked for
 * the client first, and without one the answer is an error, since the entry has to carry a client
 * ID. Both published addresses share one loopback base.
 */
#include "relay/gmail/server_config.hpp"

#include <nlohmann/json.hpp>

#include "relay/gmail/google.hpp"

namespace relay::gmail {

std::string loopback_base(std::uint16_t relay_port) { return "http://127.0.0.1:" + std::to_string(relay_port); }

std::expected<nlohmann::json, ApiError> server_config(GmailService& service, std::uint16_t relay_port) {
  const auto client = service.client();
  if (!client) return std::unexpected(ApiError::bad_request("Add your Google OAuth client first"));
  const auto base = loopback_base(relay_port);
  return nlohmann::json{
      {"description", "Gmail mailbox: search and read mail, create drafts, change labels, trash threads. Nothing is sent."},
      {"oauth",
       {{"authServerMetadataUrl", base + "/gmail/oauth/metadata"}, {"clientId", client->client_id}, {"scope", scope_text()}}},
      {"url", base + "/gmail/mcp"},
  };
}

}  // namespace relay::gmail
