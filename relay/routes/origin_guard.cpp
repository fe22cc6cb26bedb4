/*
 * Wraps the rest of the request handling in checks that run in a fixed order: a key in the URL,
 * the app window's preflight, unsafe methods that carry a session cookie, and socket upgrades.
 * Only a request that passes them reaches next. For the app window, the CORS headers are then put
 * on whatever answer comes back.
 */
#include "relay/routes/origin_guard.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "base/text/white_space.hpp"
#include "relay/auth/app_window_origins.hpp"
#include "relay/error.hpp"
#include "relay/json_response.hpp"
#include "relay/routes/origin_allowed.hpp"
#include "relay/routes/request_reading.hpp"

namespace relay::routes {

namespace {

using base::http::Method;

constexpr std::string_view kAllowedMethods = "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS";
constexpr std::string_view kAllowedHeaders = "authorization, content-type, x-pelorin-csrf, x-pelorin-session";

bool ascii_iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Answered here without calling next, since browsers send a preflight without credentials. The
// headers the browser asks for are echoed; the fixed list stands in when it names none.
base::http::Response preflight(const base::http::Request& request, std::string_view origin) {
  auto response = base::http::empty_response(204);
  app_window_cors(response.headers, origin);
  response.headers.set("access-control-allow-methods", std::string(kAllowedMethods));
  const auto asked = request.headers.get("access-control-request-headers");
  response.headers.set("access-control-allow-headers", std::string(asked.value_or(kAllowedHeaders)));
  response.headers.set("access-control-max-age", "600");
  return response;
}

bool safe_method(Method method) { return method == Method::get || method == Method::head || method == Method::options; }

}  // namespace

// A CSRF header that is not blank is enough, because a browser sends a custom header across
// origins only after a preflight allows it. Otherwise Origin must be present: origin_allowed()
// accepts its absence, which proves nothing here.
bool same_origin_request(const base::http::Headers& headers) {
  const auto csrf = visible_header(headers, kCsrfHeader);
  if (csrf && !base::text::trim_white_space(*csrf).empty()) return true;
  return headers.contains("origin") && origin_allowed(headers);
}

void app_window_cors(base::http::Headers& headers, std::string_view origin) {
  const bool unsafe = std::ranges::any_of(origin, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 32 && byte != '\t') || byte == 127;
  });
  if (unsafe) return;
  headers.set("access-control-allow-origin", std::string(origin));
  headers.set("access-control-allow-credentials", "true");
  // The answer differs by Origin, so a cache must not reuse it for another one.
  headers.add("vary", "Origin");
}

bool websocket_upgrade(const base::http::Headers& headers) {
  const auto upgrade = visible_header(headers, "upgrade");
  return upgrade && ascii_iequals(*upgrade, "websocket");
}

boost::asio::awaitable<base::http::Response> origin_guard(base::http::Request& request, const base::http::Next& next) {
  if (query_value(request.query(), "key")) co_return ApiError::invalid_access_key().into_response();

  // Copied, because visible_header() gives a view into headers that next may change, and the
  // origin is needed again after it.
  std::optional<std::string> window_origin;
  if (const auto origin = visible_header(request.headers, "origin"); origin && is_app_window_origin(*origin)) {
    window_origin = std::string(*origin);
  }
  if (window_origin && request.method == Method::options) co_return preflight(request, *window_origin);

  if (!safe_method(request.method) && cookie(request.headers, kSessionCookie) && !same_origin_request(request.headers)) {
    if (!request.headers.contains("authorization")) co_return cross_site_refused().into_response();
    // The request goes on by its Authorization header alone; the cookie, which a browser attaches
    // by itself, must not identify the caller.
    request.headers.remove("cookie");
  }
  // A WebSocket handshake is a GET, which the cookie check above lets through, so it needs this
  // check of its own.
  if (websocket_upgrade(request.headers) && !origin_allowed(request.headers)) {
    co_return ApiError::invalid_access_key().into_response();
  }

  auto response = co_await next(request);
  if (window_origin) app_window_cors(response.headers, *window_origin);
  co_return response;
}

}  // namespace relay::routes
