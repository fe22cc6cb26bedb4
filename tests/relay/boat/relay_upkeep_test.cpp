// The relay runs the idle stop of sandbox VMs from its start.
#include <gtest/gtest.h>

#include "relay/server/assemble.hpp"
#include "relay/server/relay_server.hpp"
#include "tests/relay/boat/boat_fixture.hpp"
#include "tests/support/relay/relay_options.hpp"

namespace relay::boat {
namespace {

using namespace std::chrono_literals;

class RelayUpkeep : public BoatFixture {};

TEST_F(RelayUpkeep, StopsIdleVmsFromTheServersStart) {
  auto options = test_support::relay::relay_options(dir.path());
  options.boat = settings();
  // The short tick lets the upkeep come round almost at once in real time.
  options.boat.timings.upkeep_tick = 10ms;
  const auto state = server::assemble(runtime.executor(), std::move(options));
  boat.script("bx_a1", {{{"id", "bx_a1"}, {"state", "ready"}}});
  // The use must be recorded before the clock moves: 21 minutes later the VM has outlasted a
  // 20-minute window.
  state->features.boat->touch("bx_a1");
  monotonic_now += 21min;
  auto listener = base::http::Listener::bind_tcp("127.0.0.1", 0);
  ASSERT_TRUE(listener);
  auto server = server::RelayServer::serve(runtime.executor(), state, std::move(*listener));
  EXPECT_TRUE(boat.wait_for("POST /sandboxes/bx_a1/stop", 20s)) << testing::PrintToString(boat.calls());
  run(server::RelayServer::shutdown(std::move(server), true));
}

}  // namespace
}  // namespace relay::boat
