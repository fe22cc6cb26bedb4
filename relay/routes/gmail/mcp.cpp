/*
 * Answers one JSON-RPC message posted by an MCP client. mcp checks that the caller is local,
 * parses the body, takes the Google token from the Authorization header and builds a Mailbox with
 * it for this request alone. dispatch then yields a reply, an acceptance without a body, or an
 * outcome that is answered as a missing sign-in.
 */
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/text/white_space.hpp"
#include "core/read.hpp"
#include "relay/gmail/mailbox.hpp"
#include "relay/gmail/rpc/dispatch.hpp"
#include "relay/gmail/rpc/envelope.hpp"
#include "relay/gmail/service.hpp"
#include "relay/routes/gmail/guard.hpp"
#include "relay/routes/gmail/routes.hpp"
#include "relay/json_response.hpp"
#include "relay/routes/request_reading.hpp"

namespace relay::routes::gmail {

namespace {

constexpr std::string_view kBearer = "Bearer ";

// The Google access token of the Authorization header: "Bearer " exactly, then a token that is not
// blank and not one of the relay's own credentials, which must never reach Google.
std::optional<std::string> google_token(const base::http::Headers& headers, const RelayCredential& relay_credential) {
  const auto header = visible_header(headers, "authorization");
  if (!header || !header->starts_with(kBearer)) return std::nullopt;
  const auto token = base::text::trim_white_space(header->substr(kBearer.size()));
  if (token.empty()) return std::nullopt;
  std::string text(token);
  // One of the relay's own keys is treated like a missing token, so the client is sent to sign in.
  if (relay_credential(text)) return std::nullopt;
  return text;
}

}  // namespace

boost::asio::awaitable<base::http::Response> mcp(relay::gmail::GmailService& gmail, std::uint16_t relay_port,
                                                 RelayCredential relay_credential, base::http::Request& request) {
  if (auto guard = local_only(request.peer, request.headers); !guard) co_return ApiError(guard.error()).into_response();
  auto parsed = core::read::from_text<nlohmann::json>(request.body);
  // Parsing comes before the token check, so a malformed body gets this 400 even from a client
  // that is not signed in. The id is null because none could be read.
  if (!parsed) co_return json_response(400, relay::gmail::rpc::error(nullptr, -32700, "Parse error"));
  auto token = google_token(request.headers, relay_credential);
  if (!token) co_return sign_in_required(relay_port);

  const relay::gmail::Mailbox mailbox(gmail.http(), gmail.endpoints().api_base, std::move(*token));
  auto outcome = co_await relay::gmail::rpc::dispatch(mailbox, std::move(*parsed));
  if (auto* reply = std::get_if<relay::gmail::rpc::Reply>(&outcome)) co_return json_response(reply->status, std::move(reply->body));
  if (std::holds_alternative<relay::gmail::rpc::Accepted>(outcome)) co_return base::http::empty_response(202);
  // The remaining outcome gets the same 401 as a missing token, which leads the client back to the
  // sign-in.
  co_return sign_in_required(relay_port);
}

}  // namespace relay::routes::gmail
