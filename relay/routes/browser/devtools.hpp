#pragma once
// GET /api/browser/cdp: an agent's own DevTools connection to the relay's browser, as a WebSocket that
// passes the protocol's messages through both ways unchanged. It needs the chat's capability, in the
// Authorization header or as the one-use ticket that the agent's endpoint carries; behind it, the
// browser is reached through its keeper's owner-only socket, never through a port of its own.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/http/request.hpp"
#include "base/http/response.hpp"
#include "relay/routes/browser/context.hpp"

namespace relay::routes::browser {

inline constexpr std::string_view kDevtoolsPath = "/api/browser/cdp";

// The address an agent of `chat` opens: the socket's ws:// URL on the relay's loopback address, with a
// ticket for one connection within the ticket lifetime (the capability header works at any time).
std::string devtools_endpoint(state::Access& access, std::uint16_t relay_port, const std::string& chat);

// Admits the upgrade (a peer on this machine, its origin, then a ticket of the chat or its capability),
// connects to the browser and passes the messages through until either side ends.
boost::asio::awaitable<base::http::Response> devtools(Parts parts, base::http::Request& request);

}  // namespace relay::routes::browser
