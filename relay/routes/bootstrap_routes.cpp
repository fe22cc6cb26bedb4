/*
 * Serves a constant health answer and, for an authenticated device, the bootstrap record made from
 * the one `RelayState` that also supplies the interfaces, port and LAN setting.
 */
#include "relay/routes/bootstrap_routes.hpp"

#include <nlohmann/json.hpp>

#include "core/bootstrap_info.hpp"
#include "relay/routes/guards.hpp"
#include "relay/routes/json_response.hpp"
#include "relay/server/network_urls.hpp"
#include "relay/state/relay_state.hpp"

namespace relay::routes {

base::http::Response health_answer() { return json_response(200, {{"name", "pelorin sh"}, {"ok", true}}); }

boost::asio::awaitable<base::http::Response> bootstrap_route(state::RelayState& state, base::http::Request& request) {
  if (!authenticated_device(state, request.query(), request.headers))
    co_return ApiError::invalid_access_key().into_response();
  auto urls = server::network_urls_for(state.interfaces, state.config.port, state.remote_access.allow_lan());
  // `core::to_text` has already written the JSON, so it goes out as text.
  co_return json_text_response(200, core::to_text(state.bootstrap(false, std::move(urls))));
}

}  // namespace relay::routes
