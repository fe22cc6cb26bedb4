/*
 * Finds a listed simulator by its udid and answers what the service builds for its device type. It
 * needs no booted device, so it searches the list itself instead of calling requested_device, and
 * it does not look at the request's method.
 */
#include "relay/routes/simulator/routes.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "relay/error.hpp"
#include "relay/json_response.hpp"
#include "relay/routes/guards.hpp"
#include "relay/routes/request_reading.hpp"
#include "relay/routes/simulator/error.hpp"
#include "relay/simulator/list_devices.hpp"
#include "relay/simulator/service.hpp"

namespace relay::routes::simulator {

boost::asio::awaitable<base::http::Response> chrome(state::Access& access, SimulatorService& service, base::http::Request& request) {
  if (!authenticated_device(access, request.query(), request.headers))
    co_return ApiError::invalid_access_key().into_response();
  const auto udid = relay::simulator::upper_case_udid(query_value(request.query(), "udid").value_or(""));
  auto listed = co_await relay::simulator::list_devices(service.settings());
  if (!listed) co_return api_error(std::move(listed).error()).into_response();
  const auto device = std::ranges::find_if(*listed, [&](const auto& d) { return d.udid == udid; });
  if (device == listed->end()) co_return ApiError::not_found("no such simulator on this Mac").into_response();
  const auto built = co_await service.chrome(device->device_type);
  auto response = json_response(200, {{"chrome", built ? built->serialize() : nlohmann::json(nullptr)}});
  // The client may keep the answer for 3600 seconds, one hour, and shared caches may not. This
  // covers a null picture as well, but not the errors, which have returned before this line.
  response.headers.set("Cache-Control", "private, max-age=3600");
  co_return response;
}

}  // namespace relay::routes::simulator
