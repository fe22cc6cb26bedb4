#pragma once
// The simulator panel's routes, for an authenticated device: the list (GET /api/simulator), the
// actions (POST boot, shutdown, screenshot and record), the picture of a device around its screen
// (GET /api/simulator/chrome), and the live view of a booted simulator (GET /api/simulator/stream
// passes the helper's MJPEG through, GET /api/simulator/input bridges a WebSocket to the helper's input
// socket). Captures go to the Desktop; the answer names the saved file. Each live route is one viewer
// of the device for as long as it lasts, and a one-time ticket of the route admits it as the device
// check does.
#include <boost/asio/awaitable.hpp>

#include <memory>

#include "base/http/request.hpp"
#include "base/http/response.hpp"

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

using relay::simulator::SimulatorService;

// {"agentUdid", "bootable", "devices", "recordings"}; with a chat named, the device its agent last
// named is shown even when it is shut down. A tool that fails answers 200 with its "error".
boost::asio::awaitable<base::http::Response> list(state::Access& access, SimulatorService& service,
                                                  pi::RpcManager& rpc, base::http::Request& request);

// Any iOS device of the list, whatever its state; {} also when it was running already.
boost::asio::awaitable<base::http::Response> boot(state::Access& access, SimulatorService& service,
                                                  base::http::Request& request);
// Ends the device's recording and the stream helper this relay started for it first.
boost::asio::awaitable<base::http::Response> shutdown(state::Access& access, SimulatorService& service,
                                                      base::http::Request& request);
boost::asio::awaitable<base::http::Response> screenshot(state::Access& access, SimulatorService& service,
                                                        base::http::Request& request);
// "action=start" answers the recording's start, a running one's too; "action=stop" the saved file.
boost::asio::awaitable<base::http::Response> record(state::Access& access, SimulatorService& service,
                                                    base::http::Request& request);

// A listed device in any state; {"chrome": null} when Xcode's bundles give none.
boost::asio::awaitable<base::http::Response> chrome(state::Access& access, SimulatorService& service,
                                                    base::http::Request& request);

// A ticket of the route ("simulator_input" for a path ending in "/input", else "simulator_stream"),
// redeemed here, or an authenticated device.
bool admitted(state::Access& access, const base::http::Request& request);
boost::asio::awaitable<base::http::Response> stream(state::Access& access, std::shared_ptr<SimulatorService> service,
                                                    base::http::Request& request);
boost::asio::awaitable<base::http::Response> input(state::Access& access, std::shared_ptr<SimulatorService> service,
                                                   base::http::Request& request);

}  // namespace relay::routes::simulator
