#pragma once
// GET /health, which any caller may ask, and GET /api/bootstrap, what a page of the front end needs to
// start: never with the relay token, which only the desktop application gets, from the admin API.
#include <boost/asio/awaitable.hpp>

#include "base/http/request.hpp"
#include "base/http/response.hpp"

namespace relay::state {
class Access;
struct Settings;
}  // namespace relay::state

namespace relay::routes::bootstrap {

base::http::Response health();
boost::asio::awaitable<base::http::Response> record(state::Access& access, const state::Settings& settings,
                                                    base::http::Request& request);

}  // namespace relay::routes::bootstrap
