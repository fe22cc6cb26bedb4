#pragma once
// The simulators of this Mac, read afresh from the simulator tool on every call.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>
#include <vector>

#include "relay/simulator/device_list.hpp"
#include "relay/simulator/error.hpp"
#include "relay/simulator/settings.hpp"

namespace relay::simulator {

// "xcrun simctl list devices -j". A tool that cannot start or fails gives its message; what it prints
// is never a failure (unreadable output lists nothing).
boost::asio::awaitable<std::expected<std::vector<Device>, SimulatorError>> list_devices(const Settings& settings);

}  // namespace relay::simulator
