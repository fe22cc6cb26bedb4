#pragma once
// The outermost middleware: no access keys in URLs, the desktop window's CORS, no cookie-borne
// requests from other sites, and no sockets opened by foreign pages.
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/http/headers.hpp"
#include "base/http/router.hpp"
#include "relay/error.hpp"

namespace relay::routes {

inline constexpr std::string_view kSessionCookie = "pelorin_session";
inline constexpr std::string_view kCsrfHeader = "x-pelorin-csrf";

// A cookie-borne request from another site that carries no bearer key.
inline ApiError cross_site_refused() { return {403, "cross-site request refused"}; }

boost::asio::awaitable<base::http::Response> origin_guard(base::http::Request& request,
                                                          const base::http::Next& next);

// Does the request come from a page of the relay itself or of the desktop window?
bool same_origin_request(const base::http::Headers& headers);
// Lets the desktop window read the answer with its credentials.
void app_window_cors(base::http::Headers& headers, std::string_view origin);
bool websocket_upgrade(const base::http::Headers& headers);

}  // namespace relay::routes
