/*
 * Resolves the udid of a request to a booted simulator, or to the error the route should answer
 * with. The devices are listed anew on each call, so the state is that of the moment of the
 * request and may change afterwards.
 */
#include "relay/routes/simulator/device.hpp"

#include <utility>

#include "relay/routes/guards.hpp"
#include "relay/routes/request_reading.hpp"
#include "relay/routes/simulator/error.hpp"
#include "relay/simulator/list_devices.hpp"
#include "relay/simulator/service.hpp"

namespace relay::routes::simulator {

using relay::simulator::Device;

boost::asio::awaitable<std::expected<Device, ApiError>> requested_device(
    const relay::simulator::SimulatorService& service, std::string_view query) {
  const auto udid = relay::simulator::upper_case_udid(query_value(query, "udid").value_or(""));
  auto listed = co_await relay::simulator::list_devices(service.settings());
  if (!listed) co_return std::unexpected(api_error(std::move(listed).error()));
  for (auto& device : *listed) {
    // The udid is compared before the state, so a device that is shut down answers 409 and only an
    // unlisted one 404.
    if (device.udid != udid) continue;
    if (!device.booted()) co_return std::unexpected(ApiError::conflict("the simulator is not booted"));
    co_return std::move(device);
  }
  co_return std::unexpected(ApiError::not_found("no such simulator on this Mac"));
}

boost::asio::awaitable<std::expected<Device, ApiError>> booted_device(
    state::Access& access, const relay::simulator::SimulatorService& service, const base::http::Request& request) {
  // Access and method come first, so a request refused for either starts no device listing.
  if (!authenticated_device(access, request.query(), request.headers)) co_return std::unexpected(ApiError::invalid_access_key());
  if (request.method != base::http::Method::post) co_return std::unexpected(ApiError::method_not_allowed());
  co_return co_await requested_device(service, request.query());
}

}  // namespace relay::routes::simulator
