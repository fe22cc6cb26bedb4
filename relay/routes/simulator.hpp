#pragma once
// GET /api/simulator: the simulator panel's list, for an authenticated device. The device check that
// the panel's other routes share stands here too.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string_view>

#include "base/http/request.hpp"
#include "base/http/response.hpp"
#include "relay/error.hpp"
#include "relay/simulator/device_list.hpp"

namespace pi {
class RpcManager;
}
namespace relay::simulator {
class SimulatorService;
}
namespace relay::state {
class Access;
}

namespace relay::routes::simulator {

// {"agentUdid", "bootable", "devices", "recordings"}; with a chat named, the device its agent last
// named is shown even when it is shut down. A tool that fails answers 200 with its "error".
boost::asio::awaitable<base::http::Response> list(state::Access& access, relay::simulator::SimulatorService& service,
                                                  pi::RpcManager& rpc, base::http::Request& request);

// The booted device of the query's "udid", in any letter case: 404 when the Mac has none such, 409
// when it is not running, 503 when the devices cannot be listed.
boost::asio::awaitable<std::expected<relay::simulator::Device, ApiError>> requested_device(
    const relay::simulator::SimulatorService& service, std::string_view query);

// The device check of the panel's actions: an authenticated device, POST, then the requested device.
boost::asio::awaitable<std::expected<relay::simulator::Device, ApiError>> booted_device(
    state::Access& access, const relay::simulator::SimulatorService& service, const base::http::Request& request);

}  // namespace relay::routes::simulator
