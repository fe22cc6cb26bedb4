#pragma once
// GET /api/simulator/chrome: the picture of a listed device (any state) around its screen, for an
// authenticated device; {"chrome": null} when Xcode's bundles give none.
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

boost::asio::awaitable<base::http::Response> chrome(state::Access& access, relay::simulator::SimulatorService& service,
                                                    base::http::Request& request);

}  // namespace relay::routes::simulator
