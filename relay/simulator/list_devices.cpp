/*
 * Runs simctl and passes its output to parse_devices. A failed start and an unsuccessful exit both
 * become a SimulatorError; the output is decoded lossily first, so bytes that are not UTF-8 do not
 * fail the call.
 */
#include "relay/simulator/list_devices.hpp"

#include <utility>

#include "base/text/utf8.hpp"
#include "relay/simulator/simctl.hpp"

namespace relay::simulator {

boost::asio::awaitable<std::expected<std::vector<Device>, SimulatorError>> list_devices(const Settings& settings) {
  std::vector<std::string> arguments = {"list", "devices", "-j"};
  auto ran = co_await simctl(settings, std::move(arguments), settings.timings.list);
  if (!ran) co_return std::unexpected(std::move(ran.error()));
  if (!ran->status.success()) co_return std::unexpected(SimulatorError::unavailable(failure("list simulators", ran->err)));
  co_return parse_devices(base::text::decode_utf8_lossy(ran->out));
}

}  // namespace relay::simulator
