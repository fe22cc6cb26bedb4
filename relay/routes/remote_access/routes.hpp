#pragma once
// GET and POST /api/settings/remote-access: any device may read the LAN setting; only the Mac itself
// (the device "local") may change it.
#include <boost/asio/awaitable.hpp>

#include "base/http/request.hpp"
#include "base/http/response.hpp"

namespace relay::state {
class Access;
struct Settings;
}  // namespace relay::state

namespace relay::routes::remote_access {

base::http::Response remote_access_answer(state::Access& access, bool can_change);
boost::asio::awaitable<base::http::Response> setting(state::Access& access, const state::Settings& settings,
                                                     base::http::Request& request);

}  // namespace relay::routes::remote_access
