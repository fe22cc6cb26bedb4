#pragma once
// POST /api/ws-ticket: a one-time ticket for a socket, a stream or a HUD page, for a device that is
// already known. POST /api/auth/exchange (also /api/auth/ticket): a device cookie for a page, given a
// "hud" ticket or a key; the master key itself makes the browser a device of its own.
#include <array>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/http/request.hpp"
#include "base/http/response.hpp"

namespace relay::state {
class Access;
}

namespace relay::routes::sign_in {

inline constexpr std::array<std::string_view, 7> kTicketRoutes = {
    "ws", "hud", "simulator_stream", "simulator_input", "boat_stream", "boat_input", "browser_stream"};

// 400 days: a browser device stays signed in until its device is revoked.
inline constexpr long kBrowserCookieMaxAge = 34'560'000;

boost::asio::awaitable<base::http::Response> ws_ticket(state::Access& access, base::http::Request& request);
boost::asio::awaitable<base::http::Response> auth_exchange(state::Access& access, base::http::Request& request);

}  // namespace relay::routes::sign_in
