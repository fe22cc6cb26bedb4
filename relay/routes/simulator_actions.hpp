#pragma once
// The simulator panel's actions, POST only, for an authenticated device: boot and shut down a
// simulator, save a screenshot, start and stop a recording. Captures go to the Desktop; the answer
// names the saved file.
#include <boost/asio/awaitable.hpp>

#include "base/http/request.hpp"
#include "base/http/response.hpp"

namespace relay::simulator {
class SimulatorService;
}
namespace relay::state {
class Access;
}

namespace relay::routes::simulator {

// Any iOS device of the list, whatever its state; {} also when it was running already.
boost::asio::awaitable<base::http::Response> boot(state::Access& access, relay::simulator::SimulatorService& service,
                                                  base::http::Request& request);
// Ends the device's recording and the stream helper this relay started for it first.
boost::asio::awaitable<base::http::Response> shutdown(state::Access& access, relay::simulator::SimulatorService& service,
                                                      base::http::Request& request);
boost::asio::awaitable<base::http::Response> screenshot(state::Access& access,
                                                        relay::simulator::SimulatorService& service,
                                                        base::http::Request& request);
// "action=start" answers the recording's start, a running one's too; "action=stop" the saved file.
boost::asio::awaitable<base::http::Response> record(state::Access& access, relay::simulator::SimulatorService& service,
                                                    base::http::Request& request);

}  // namespace relay::routes::simulator
