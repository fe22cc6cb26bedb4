#pragma once
// The live view of a booted simulator: GET /api/simulator/stream passes the helper's MJPEG through,
// GET /api/simulator/input bridges a WebSocket to the helper's input socket. Each is one viewer of the
// device for as long as it lasts. A one-time ticket of the route admits a request, as does the device
// check.
#include <boost/asio/awaitable.hpp>

#include <memory>

#include "base/http/request.hpp"
#include "base/http/response.hpp"

namespace relay::simulator {
class SimulatorService;
}
namespace relay::state {
class Access;
}

namespace relay::routes::simulator {

// A ticket of the route ("simulator_input" for a path ending in "/input", else "simulator_stream"),
// redeemed here, or an authenticated device.
bool admitted(state::Access& access, const base::http::Request& request);

boost::asio::awaitable<base::http::Response> stream(state::Access& access,
                                                    std::shared_ptr<relay::simulator::SimulatorService> service,
                                                    base::http::Request& request);

boost::asio::awaitable<base::http::Response> input(state::Access& access,
                                                   std::shared_ptr<relay::simulator::SimulatorService> service,
                                                   base::http::Request& request);

}  // namespace relay::routes::simulator
