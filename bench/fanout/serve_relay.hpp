#pragma once
// Our side's relay process: the relay state and the relay's own serve path (route table, /ws, the
// tasks that hand the daemon's state frames on to the clients) on 127.0.0.1, with the daemon socket
// in the benchmark's folder, where the publisher stands in for the agent daemon. Prints its port once
// it listens and ends when its standard input closes. Its local key comes in the environment.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "base/async/runtime.hpp"
#include "base/http/listener.hpp"
#include "pi/agentd/config.hpp"
#include "relay/server/assemble.hpp"
#include "relay/server/relay_server.hpp"
#include "relay/state/relay_state.hpp"

namespace bench::fanout {

inline constexpr const char* kDaemonVersion = "0.0.0-bench";
inline constexpr const char* kTokenVariable = "PELORIN_BENCH_TOKEN";

// With no daemon script there is no build identity, so both processes find the socket at the same
// place without reading a file.
inline pi::agentd::AgentdConfig daemon_config(const std::filesystem::path& folder) {
  pi::agentd::AgentdConfig config;
  config.support_dir = folder / "agentd";
  config.script = folder / "agentd" / "absent.mjs";
  config.app_version = kDaemonVersion;
  config.relay_url = "http://127.0.0.1:9";
  return config;
}

// The status pass runs ps and lsof every second; their cost is not the fan-out's.
class QuietProbe : public store::ProcessProbe {
 public:
  std::string describe() const override { return "benchmark probe"; }
  store::ProcessSnapshot probe() override { return {}; }
  std::set<std::string> containers() override { return {}; }
};

// The client read time-out keeps the relay's own ratio to the heartbeat.
[[noreturn]] inline void serve_relay(const std::filesystem::path& folder, std::size_t threads,
                                     std::chrono::milliseconds heartbeat, std::size_t clients) {
  const char* token = std::getenv(kTokenVariable);
  if (token == nullptr) {
    std::fprintf(stderr, "ws_fanout relay: no %s\n", kTokenVariable);
    std::exit(2);
  }
  base::async::Runtime runtime(threads);
  relay::server::RelayOptions options;
  options.config.token = token;
  options.paths = {.support = folder / "support", .legacy = folder / "legacy", .sessions = folder / "sessions"};
  options.pi_path = folder / "pi";
  options.probe = std::make_unique<QuietProbe>();
  options.ping_interval = heartbeat;
  options.idle_timeout = 3 * heartbeat;
  options.agentd = daemon_config(folder);
  // The secret a launch would have made: without one the relay gives the daemon up at once.
  if (!options.agentd->spawn_secret.get_or_create()) std::exit(1);
  auto state = relay::server::assemble(runtime.executor(), std::move(options));
  auto listener = base::http::Listener::bind_tcp("127.0.0.1", 0);
  if (!listener) {
    std::fprintf(stderr, "ws_fanout relay: cannot listen: %s\n", listener.error().message().c_str());
    std::exit(1);
  }
  const auto port = listener->port();
  // Room for every client and the publisher: the service's own limit is below the largest run.
  relay::server::ServeTimings timings;
  timings.connections.open = std::max(timings.connections.open, clients + 16);
  auto server = relay::server::RelayServer::serve(runtime.executor(), state, std::move(*listener), timings);
  std::printf("%u\n", static_cast<unsigned>(port));
  std::fflush(stdout);
  char byte;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  // The relay's shutdown is not what is measured, and nothing of this process outlives it.
  std::_Exit(0);
}

}  // namespace bench::fanout
