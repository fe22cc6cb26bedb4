#include "relay/simulator/list_devices.hpp"

#include <utility>

#include "base/async/blocking.hpp"
#include "base/env/environment.hpp"
#include "base/os_error.hpp"
#include "base/process/run.hpp"
#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"

namespace relay::simulator {

boost::asio::awaitable<std::expected<std::vector<Device>, std::string>> list_devices(const Settings& settings) {
  base::process::Command command;
  command.program = settings.xcrun;
  command.arguments = {"simctl", "list", "devices", "-j"};
  command.environment = base::env::current_environment();
  // Named rather than a temporary inside co_await: g++ 12 destroys such temporaries twice.
  auto job = [command = std::move(command), limits = base::process::RunLimits{.timeout = settings.timings.list}] {
    return base::process::run(command, limits);
  };
  auto ran = co_await base::async::run_blocking(std::move(job));
  if (!ran) co_return std::unexpected(std::move(ran.error().message));
  if (!*ran && ran->error().kind == base::process::RunFailure::Kind::start)
    co_return std::unexpected("Xcode's simctl is unavailable: " + base::os_error_text(ran->error().error));
  if (!*ran || !(*ran)->status.success()) {
    const auto err = *ran ? base::text::decode_utf8_lossy((*ran)->err) : std::string();
    const auto message = base::text::trim_white_space(err);
    co_return std::unexpected(message.empty() ? std::string("simctl could not list simulators") : std::string(message));
  }
  co_return parse_devices(base::text::decode_utf8_lossy((*ran)->out));
}

}  // namespace relay::simulator
