/*
 * Stands between a local MCP client and Google's OAuth: it publishes two metadata documents,
 * redirects the browser to the consent page and passes on the token request. Each of the four
 * routes goes through local_only before it uses the service. Refusals by the guard and by
 * authorize take the relay's usual error form, while failures of the token call go through
 * oauth_error, whose body has the fields an OAuth client reads.
 */
#include <utility>

#include <nlohmann/json.hpp>

#include "relay/gmail/oauth/authorize.hpp"
#include "relay/gmail/oauth/metadata.hpp"
#include "relay/gmail/oauth/token.hpp"
#include "relay/gmail/server_config.hpp"
#include "relay/gmail/service.hpp"
#include "relay/routes/gmail/guard.hpp"
#include "relay/routes/gmail/routes.hpp"
#include "relay/json_response.hpp"

namespace relay::routes::gmail {

namespace {

constexpr const char* kNoStore = "no-store";

// Works on a copy, so into_response has an error of its own to use up and the caller's stays as it
// was.
base::http::Response refused(const ApiError& error) { return ApiError(error).into_response(); }

}  // namespace

base::http::Response oauth_error(std::uint16_t status, std::string code, std::string description) {
  nlohmann::ordered_json body;
  body["error"] = std::move(code);
  body["error_description"] = std::move(description);
  auto response = json_response(status, body);
  response.headers.set("cache-control", kNoStore);
  return response;
}

base::http::Response protected_resource(relay::gmail::GmailService& gmail, std::uint16_t relay_port,
                                        const base::http::Request& request) {
  if (auto guard = local_only(request.peer, request.headers); !guard) return refused(guard.error());
  return json_response(200, relay::gmail::oauth::protected_resource(relay::gmail::loopback_base(relay_port),
                                                                    gmail.endpoints().issuer));
}

base::http::Response metadata(relay::gmail::GmailService& gmail, std::uint16_t relay_port,
                              const base::http::Request& request) {
  if (auto guard = local_only(request.peer, request.headers); !guard) return refused(guard.error());
  return json_response(200, relay::gmail::oauth::metadata(relay::gmail::loopback_base(relay_port),
                                                          gmail.endpoints().issuer));
}

base::http::Response authorize(relay::gmail::GmailService& gmail, const base::http::Request& request) {
  if (auto guard = local_only(request.peer, request.headers); !guard) return refused(guard.error());
  // Reading the pairs and building the location can each refuse the request; the redirect is made
  // only when both have succeeded.
  const auto pairs = relay::gmail::oauth::sign_in_pairs(request.query());
  if (!pairs) return refused(pairs.error());
  auto location = relay::gmail::oauth::authorize_location(gmail.endpoints().authorization, *pairs);
  if (!location) return refused(location.error());
  auto response = base::http::empty_response(302);
  response.headers.set("location", std::move(*location));
  // The location carries the parameters of this one sign-in, so a cached redirect would repeat an
  // old attempt.
  response.headers.set("cache-control", kNoStore);
  return response;
}

boost::asio::awaitable<base::http::Response> token(relay::gmail::GmailService& gmail, base::http::Request& request) {
  if (auto guard = local_only(request.peer, request.headers); !guard) co_return refused(guard.error());
  const auto type = request.headers.get("content-type");
  // Only the body is moved out of the request; the headers stay in place, so type remains good
  // while the call is awaited.
  auto answer = co_await relay::gmail::oauth::token(gmail, type, std::move(request.body));
  if (!answer) {
    auto failure = std::move(answer).error();
    co_return oauth_error(failure.status, std::move(failure.code), std::move(failure.description));
  }
  base::http::Response response;
  // The answer keeps its own status, type and body, whatever that status is. It must not be
  // cached, since the body can hold tokens.
  response.status = answer->status;
  response.headers.set("content-type", std::move(answer->content_type));
  response.headers.set("cache-control", kNoStore);
  response.body = std::move(answer->body);
  co_return response;
}

}  // namespace relay::routes::gmail
