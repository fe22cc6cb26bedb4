/*
 * Trades one proof of identity for another: ws_ticket() gives a known device a ticket, and
 * auth_exchange() turns a ticket or a bearer key into a session cookie. The two meet in the ticket
 * store of Access, where a ticket issued for "hud" can later be redeemed. auth_exchange() looks at
 * the cookie first, then at the ticket, then at the bearer key, and its successes are all written
 * by signed_in().
 */
#include "relay/routes/sign_in/routes.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "relay/json_response.hpp"
#include "relay/routes/guards.hpp"
#include "relay/routes/origin_guard.hpp"
#include "relay/routes/request_reading.hpp"
#include "relay/state/access.hpp"
#include "store/devices.hpp"

namespace relay::routes::sign_in {

namespace {

constexpr std::string_view kHudRoute = "hud";

// Without a value no cookie is sent, and the browser keeps the one it has. Without Max-Age a
// cookie lasts only for the browser's session, so just the browser devices get a lasting one.
base::http::Response signed_in(std::optional<std::string> cookie_value, bool browser_device) {
  auto response = json_response(200, {{"ok", true}});
  if (cookie_value) {
    // Appended rather than joined with +: g++ 12's -Warray-bounds misreads an optimised "a + b + c".
    std::string header(kSessionCookie);
    header.append("=").append(*cookie_value).append("; Path=/; HttpOnly; SameSite=Strict");
    if (browser_device) header += "; Max-Age=" + std::to_string(kBrowserCookieMaxAge);
    response.headers.add("set-cookie", std::move(header));
  }
  return response;
}

// The master key in a browser: the browser becomes a device of its own, whose key is its cookie.
base::http::Response new_browser_device(state::Access& access, const base::http::Request& request,
                                        std::chrono::system_clock::time_point now) {
  auto issued = access.devices->issue_browser(browser_name(request.headers), now);
  if (!issued) return ApiError{500, issued.error().message()}.into_response();
  return signed_in(std::move(issued->key), true);
}

}  // namespace

boost::asio::awaitable<base::http::Response> ws_ticket(state::Access& access, base::http::Request& request) {
  const auto owner = authenticated_device(access, request.query(), request.headers);
  if (!owner) co_return ApiError::invalid_access_key().into_response();
  // A missing route means "ws", but "?route=" gives an empty name, which is not in the table and
  // is refused.
  const auto route = query_value(request.query(), "route").value_or("ws");
  if (std::find(kTicketRoutes.begin(), kTicketRoutes.end(), route) == kTicketRoutes.end())
    co_return ApiError::bad_request("unknown ticket route").into_response();
  auto issued = access.tickets.issue_for_owner(route, *owner, std::chrono::system_clock::now());
  if (!issued) co_return ApiError{500, issued.error()}.into_response();
  co_return json_response(200, {{"expiresAt", issued->expires_at}, {"route", issued->route}, {"ticket", issued->ticket}});
}

boost::asio::awaitable<base::http::Response> auth_exchange(state::Access& access, base::http::Request& request) {
  const auto now = std::chrono::system_clock::now();
  // A working cookie ends the exchange before the ticket is touched, so reloading a page whose
  // one-time ticket is already spent still succeeds.
  if (const auto value = cookie(request.headers, kSessionCookie); value && cookie_device(access, *value))
    co_return signed_in(std::nullopt, false);

  const auto ticket = query_value(request.query(), "ticket");
  // A ticket in the query is the only proof looked at: when it cannot be redeemed, the bearer key
  // is not tried. Redeeming asks for the "hud" route, so a ticket for a socket does not give a
  // cookie.
  const auto owner =
      ticket ? access.tickets.redeem_for_owner(*ticket, kHudRoute, now) : bearer_device(access, request.headers);
  if (!owner) co_return ApiError::invalid_access_key().into_response();
  // Only the master key itself creates a device. A ticket owned by "local" goes on below and gets
  // a cookie for "local".
  if (*owner == kLocalDevice && !ticket) co_return new_browser_device(access, request, now);

  // The cookie is issued for the existing owner, so no new device appears, and it is sent without
  // Max-Age.
  auto value = access.tickets.issue_cookie_for(*owner, now);
  if (!value) co_return ApiError{500, value.error()}.into_response();
  co_return signed_in(std::move(*value), false);
}

}  // namespace relay::routes::sign_in
