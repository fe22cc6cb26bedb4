// The relay's own scan: the previous-version hosts of the relay state's support folder, with the
// hand-back's notice on the relay's events channel.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/async/block_on.hpp"
#include "base/async/runtime.hpp"
#include "base/async/task.hpp"
#include "relay/legacy_hosts/carry.hpp"
#include "relay/legacy_hosts/registry.hpp"
#include "relay/legacy_hosts/scan.hpp"
#include "relay/server/assemble.hpp"
#include "relay/state/agent_events.hpp"
#include "relay/state/relay_state.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/relay/fake_legacy_host.hpp"
#include "tests/support/relay/pi_stand_in.hpp"
#include "tests/support/relay/relay_options.hpp"

namespace {

using test_support::FakeLegacyHost;

// Runs the scan against a fully assembled relay rather than a registry made by hand, so it also
// covers the path from the support folder to the registry and from the hand-back to the events
// channel.
TEST(LegacyRelayScan, AnIdleChatOfTheSupportFolderIsHandedBackThroughTheEventsChannel) {
  test_support::TempDir temp;
  base::async::Runtime runtime{2};
  const auto support = temp / "support";
  // The folder has to sit where the assembled relay looks for it; anywhere else the scan would
  // find nothing and the wait for the Pi's end below would hang.
  std::filesystem::create_directories(support / "agents");
  auto pi = test_support::start_pi_stand_in();
  FakeLegacyHost host(support / "agents" / "chat.sock",
                      {.hello = FakeLegacyHost::hello("chat", pi.pid()), .state = [] { return FakeLegacyHost::state(false); }});

  const auto state = relay::server::assemble(runtime.executor(), test_support::relay::relay_options(temp.path()));
  // The receiving end is taken before the scan starts, so the notice has somewhere to arrive.
  auto events = state->events->take_events();
  ASSERT_TRUE(events.has_value());

  auto scan = base::async::spawn(runtime.executor(),
                                 relay::legacy_hosts::run(state->sessions.legacy, state->sessions.transcripts));
  // Blocks until the relay has killed the idle chat's Pi. Only then does the host write its exit
  // line; written earlier, it would end the carry with no kill to observe.
  EXPECT_EQ(pi.wait().signal, SIGKILL);
  host.write("x\n");
  base::async::block_on(runtime.executor(), scan.join());

  // Nobody follows the chat's transcript, so the agent daemon is not asked to send it.
  const auto notice = events->try_receive();
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(*notice, (relay::state::AgentEvent{"chat", relay::legacy_hosts::hand_back_notice()}));
  // An empty channel after one read shows that the notice was the only event sent.
  EXPECT_FALSE(events->try_receive().has_value());
  EXPECT_FALSE(state->sessions.legacy->running("chat"));
  EXPECT_FALSE(std::filesystem::exists(support / "agents"));
}

}  // namespace
