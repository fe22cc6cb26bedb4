#pragma once
// GET /api/devices and DELETE /api/devices/{id}: every key that may call this relay, as the web
// front end's settings show it, and its revocation. Any authenticated device may do both.
#include <boost/asio/awaitable.hpp>

#include "base/http/request.hpp"
#include "base/http/response.hpp"

namespace relay::state {
class Access;
}

namespace relay::routes::devices {

boost::asio::awaitable<base::http::Response> list(state::Access& access, base::http::Request& request);
boost::asio::awaitable<base::http::Response> revoke(state::Access& access, base::http::Request& request);

}  // namespace relay::routes::devices
