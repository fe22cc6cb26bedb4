/*
 * Admits a request only when both its peer and its Origin point to this machine, and builds the
 * 401 whose header tells an MCP client where the sign-in metadata is.
 */
#include "relay/routes/gmail/guard.hpp"

#include <optional>
#include <string>

#include "relay/gmail/local_origin.hpp"
#include "relay/gmail/server_config.hpp"
#include "relay/routes/loopback_peer.hpp"
#include "relay/routes/request_reading.hpp"

namespace relay::routes::gmail {

std::expected<void, ApiError> local_only(const base::http::Peer& peer, const base::http::Headers& headers) {
  std::optional<std::string_view> origin;
  // A missing Origin stays empty while an unreadable one becomes "null", so a garbled header is
  // judged and not mistaken for none.
  if (headers.contains("origin")) origin = visible_header(headers, "origin").value_or("null");
  if (loopback_peer(peer) && relay::gmail::local_origin(origin)) return {};
  return std::unexpected(ApiError{403, "Gmail is reached on this Mac only"});
}

base::http::Response sign_in_required(std::uint16_t relay_port) {
  auto response = ApiError{401, "sign in to Gmail"}.into_response();
  response.headers.set("www-authenticate", "Bearer resource_metadata=\"" + relay::gmail::loopback_base(relay_port) +
                                               "/.well-known/oauth-protected-resource/gmail/mcp\"");
  return response;
}

}  // namespace relay::routes::gmail
