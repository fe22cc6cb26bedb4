#pragma once
// The browser panel's and the agents' routes: GET /api/browser, the chat's browser status; POST
// /api/browser/action, one action on the chat's page; and GET /api/browser/stream, the page live over
// a WebSocket. Each first settles who calls and for which chat.
#include <boost/asio/awaitable.hpp>

#include "base/http/request.hpp"
#include "base/http/response.hpp"
#include "relay/routes/browser/context.hpp"

namespace relay::routes::browser {

// Registered for every method, so that the caller check answers before the method check.
boost::asio::awaitable<base::http::Response> status(Parts parts, base::http::Request& request);
boost::asio::awaitable<base::http::Response> action(Parts parts, base::http::Request& request);

// Admits the upgrade (origin, then a "browser_stream" ticket or the caller, then the chat's page) and
// streams the page's meta, pictures and notices while passing the viewer's input to the page.
boost::asio::awaitable<base::http::Response> stream(Parts parts, base::http::Request& request);

}  // namespace relay::routes::browser
