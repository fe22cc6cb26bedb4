#pragma once
// "xcrun simctl <arguments>", run to its end with the relay's environment, and the messages of its
// failures.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/process/run.hpp"
#include "relay/simulator/error.hpp"
#include "relay/simulator/settings.hpp"

namespace relay::simulator {

// What it wrote and how it ended; a tool that cannot start gives "Xcode's simctl is unavailable: ...",
// and one that outlasts `limit` is killed and gives an empty failure.
boost::asio::awaitable<std::expected<base::process::RunOutput, SimulatorError>> simctl(const Settings& settings,
                                                                                      std::vector<std::string> arguments,
                                                                                      std::chrono::milliseconds limit);

// The tool's own words, trimmed, else "simctl could not <action>".
std::string failure(std::string_view action, std::string_view output);

}  // namespace relay::simulator
