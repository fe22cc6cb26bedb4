// Launches the agent daemon as the service does, from a process of its own: launches it, waits until it
// serves, prints "launched PID" and exits, leaving the daemon running. A fresh process, because a fork
// of a threaded test may not allocate before it execs. Its settings are the JSON file named on its
// command line: {"support": FOLDER, "secret": SPAWN_SECRET}.
//
//   agentd_launcher SETTINGS
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>

#include "base/async/block_on.hpp"
#include "base/async/runtime.hpp"
#include "base/fs/read_file.hpp"
#include "core/read.hpp"
#include "pi/agentd/client.hpp"
#include "tests/support/pi/agentd_env.hpp"

namespace {

struct Settings {
  std::string support;
  std::string secret;
};

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "agentd_launcher: %s\n", what.c_str());
  std::exit(1);
}

}  // namespace

template <>
struct core::read::RecordTraits<Settings> {
  static constexpr std::string_view name = "Settings";
  static constexpr bool strict = true;
  static constexpr auto members = std::tuple{required("support", &Settings::support), required("secret", &Settings::secret)};
};

int main(int argc, char** argv) {
  if (argc != 2) fail("usage: agentd_launcher SETTINGS");
  const auto text = base::fs::read_file(argv[1]);
  if (!text) fail("cannot read " + std::string(argv[1]) + ": " + text.error().message());
  const auto settings = core::read::from_text<Settings>(*text);
  if (!settings) fail("bad settings: " + settings.error().message);
  const auto config = test_support::agentd_config(settings->support, pi::agentd::SpawnSecret(settings->secret));
  // Connected before the launcher says it is done: a test that connected to a daemon still starting
  // would find nothing answering and launch a second one.
  base::async::Runtime runtime(1);
  const auto pid = base::async::block_on(runtime.executor(), [&]() -> boost::asio::awaitable<std::int32_t> {
    auto client = co_await pi::agentd::AgentdClient::connect_or_launch(config, {}, {});
    if (!client) co_return -1;
    const auto served_by = (*client)->hello().pid;
    co_await (*client)->close();
    co_return served_by;
  }());
  if (pid < 2) fail("launch failed");
  std::printf("launched %d\n", pid);
  return 0;
}
