/*
 * Answers the health check with a fixed body and the bootstrap request with a record built anew
 * each time from the relay's state and settings. The LAN setting is read on each request, so a
 * change to it counts from the next one.
 */
#include "relay/routes/bootstrap/routes.hpp"

#include <nlohmann/json.hpp>

#include "core/bootstrap_info.hpp"
#include "relay/json_response.hpp"
#include "relay/remote_access/network_urls.hpp"
#include "relay/remote_access/setting.hpp"
#include "relay/routes/guards.hpp"
#include "relay/state/access.hpp"
#include "relay/state/bootstrap.hpp"
#include "relay/state/settings.hpp"

namespace relay::routes::bootstrap {

base::http::Response health() { return json_response(200, {{"name", "pelorin sh"}, {"ok", true}}); }

boost::asio::awaitable<base::http::Response> record(state::Access& access, const state::Settings& settings,
                                                    base::http::Request& request) {
  // Comes before the addresses are gathered, so a caller without a valid key learns none of them.
  if (!authenticated_device(access, request.query(), request.headers))
    co_return ApiError::invalid_access_key().into_response();
  auto urls =
      remote_access::network_urls_for(access.interfaces, settings.config.port, access.remote_access->allow_lan());
  co_return json_text_response(200, core::to_text(state::bootstrap(access, settings, false, std::move(urls))));
}

}  // namespace relay::routes::bootstrap
