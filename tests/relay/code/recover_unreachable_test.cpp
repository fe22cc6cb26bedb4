#include "base/async/block_on.hpp"
#include "relay/code/recover.hpp"
#include "store/code/store.hpp"
#include "tests/relay/code/code_fixture.hpp"
#include "tests/relay/code/recovery_fixture.hpp"

namespace code_test {
namespace {

class CodeRecoveryUnreachableTest : public CodeApiTest {
 protected:
  void SetUp() override {
    start(std::nullopt);  // no agent daemon at all
    root = workspace("work");
    token = enrol("agent", {"*"}, {root.string()});
  }
  std::filesystem::path root;
  std::string token;
};

TEST_F(CodeRecoveryUnreachableTest, DispatchingCommandsBecomeUnknownAndQueuedOnesRunAgain) {
  OpenWork work{*relay->features.code, "agent", root.string()};
  work.session("s1", "running");
  work.command("s1", "d1", 2, true);
  work.session("s2", "idle");
  work.command("s2", "q1", 2, false);
  const auto before = event_types(token, "s1");

  base::async::block_on(runtime.executor(), relay::code::recover(relay::code::relay_parts(*relay), timings));

  const auto settled = get(token, "/v1/code/commands/d1").body;
  EXPECT_EQ(settled["status"], "unknown");
  EXPECT_EQ(settled["result"], json({{"error", relay::code::kInterruptedText}}));
  // The queued prompt ran again; with no daemon its task gives it a final outcome of its own.
  EXPECT_NE(receipt_when(token, "q1", "failed")["status"], "accepted");
  // What the unreachable agent did is not known, so the session's log tells nothing about it.
  auto after = event_types(token, "s1");
  EXPECT_EQ(std::ranges::count(after, "relay_process_exit"), 0);
  EXPECT_EQ(std::ranges::count(after, "agent_settled"), 0);
  EXPECT_EQ(after.size(), before.size() + 1);  // the dispatching command's outcome
}

}  // namespace
}  // namespace code_test
