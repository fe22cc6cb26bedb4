// Launches the agent daemon as the service does, from a process of its own, prints "launched PID" and
// exits, leaving the daemon running. A fresh process, because a fork of a threaded test may not allocate
// before it execs. Its settings are the JSON file named on its command line:
// {"support": FOLDER, "secret": SPAWN_SECRET}.
//
//   agentd_launcher SETTINGS
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>

#include "base/fs/read_file.hpp"
#include "core/read.hpp"
#include "pi/agentd/launch.hpp"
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
  // The environment gives the daemon's script and node; the support folder and secret are the test's.
  const test_support::AgentdEnvironment defaults;
  auto config = defaults.config();
  config.support_dir = settings->support;
  config.spawn_secret = pi::agentd::SpawnSecret(settings->secret);
  const auto pid = pi::agentd::spawn_detached(config, config.socket());
  if (!pid) fail("launch failed: " + pid.error().message);
  std::printf("launched %d\n", *pid);
  return 0;
}
