#pragma once
// The device check that the simulator panel's routes share: the booted simulator a request names.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string_view>

#include "base/http/request.hpp"
#include "relay/error.hpp"
#include "relay/simulator/device_list.hpp"

namespace relay::simulator {
class SimulatorService;
}
namespace relay::state {
class Access;
}

namespace relay::routes::simulator {

// The booted device of the query's "udid", in any letter case: 404 when the Mac has none such, 409
// when it is not running, 503 when the devices cannot be listed.
boost::asio::awaitable<std::expected<relay::simulator::Device, ApiError>> requested_device(
    const relay::simulator::SimulatorService& service, std::string_view query);

// The device check of the panel's actions: an authenticated device, POST, then the requested device.
boost::asio::awaitable<std::expected<relay::simulator::Device, ApiError>> booted_device(
    state::Access& access, const relay::simulator::SimulatorService& service, const base::http::Request& request);

}  // namespace relay::routes::simulator
