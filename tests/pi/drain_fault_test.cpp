// A drained daemon that answers exactly as the test scripts it: a failed "agentd.info", busy lists that
// change, a close that is never answered, and the events that start hand-over passes or must not reach
// the relay.
#include <atomic>

#include "tests/support/pi/fake_daemon_fixture.hpp"

namespace manager_test {
namespace {

namespace asio = boost::asio;
using nlohmann::json;
using test_support::FakeAgentd;

json event(const std::string& session, const std::string& type) {
  return {{"t", "event"}, {"session", session}, {"event", {{"type", type}}}};
}

TEST_F(ManagerTest, ADrainFollowsWhatItsDaemonReportsAndHidesTheHandOvers) {
  enum Answer { fail, a_busy, no_list };
  std::atomic<Answer> answer{fail};
  // The fake notes a call before it answers: a pass has its answer only once this has counted it.
  std::atomic<int> infos_answered{0};
  std::filesystem::create_directories(env.support());
  const auto old = test_support::fake_at(env.support() / "agentd-fedcba987654.sock", {"a", "b"});
  old->on_frame([&](FakeAgentd& daemon, const json& call) {
    const std::string method = call.value("method", "");
    if (method == "agentd.info") {
      if (answer == fail) daemon.send(result(call, false, {{"code", "internal"}, {"message", "not now"}}));
      if (answer == a_busy)
        daemon.send(result(call, true, {{"sessions", {{{"sessionId", "a"}, {"busy", true}}, {{"sessionId", "b"}, {"busy", false}}}}}));
      if (answer == no_list) daemon.send(result(call, true, json::object()));
      ++infos_answered;
    } else if (method == "session.close") {
      daemon.send(result(call, true, json::object()));
      daemon.send({{"t", "event"},
                   {"session", call["params"]["sessionId"]},
                   {"event", {{"type", "session_closed"}, {"reason", "handed over"}}}});
    } else {
      daemon.send(result(call, true, json::object()));
    }
  });
  auto timings = fast_timings();
  timings.drain_period = std::chrono::hours(1);  // only the adoption and events start passes here
  auto manager = make_manager(env.config(), timings);

  run([&]() -> asio::awaitable<void> {
    auto current = co_await manager->client();
    CO_ASSERT_VALUE(current);
    pid_of(*current);
    // The adoption's pass met a failed "agentd.info" and changed nothing.
    EXPECT_EQ(calls_of(*old, "agentd.info").size(), 1u);
    EXPECT_TRUE(manager->drains().holds("a") && manager->drains().holds("b"));

    answer = a_busy;
    old->send(event("b", "agent_settled"));
    CO_ASSERT_TRUE(co_await co_eventually([&] { return !manager->drains().holds("b"); }));
    old->send(event("a", "agent_end"));
    old->send(event("a", "agentd_down"));  // a pass, but nothing for the relay
    CO_ASSERT_TRUE(co_await co_eventually([&] { return relay.types_for("a").size() == 2; }));
    CO_ASSERT_TRUE(co_await co_eventually([&] { return infos_answered == 3; }));
    EXPECT_TRUE(manager->drains().holds("a"));

    answer = no_list;  // an answer without the list marks every chat idle
    old->send(event("a", "agent_settled"));
    CO_ASSERT_TRUE(co_await co_eventually([&] { return manager->drains().empty(); }));
  });

  EXPECT_EQ(relay.types_for("b"), (std::vector<std::string>{"agent_settled", "agentd_handoff"}));
  EXPECT_EQ(relay.types_for("a"),
            (std::vector<std::string>{"transcript_refresh", "agent_end", "agent_settled", "agentd_handoff"}));
  const auto closes = calls_of(*old, "session.close");
  ASSERT_EQ(closes.size(), 2u);
  EXPECT_EQ(closes[0]["params"], (json{{"sessionId", "b"}}));
  EXPECT_EQ(closes[1]["params"], (json{{"sessionId", "a"}}));
  EXPECT_EQ(calls_of(*old, "agentd.shutdown").size(), 1u);
}

// Two settles in a row start two passes; the second waits for the first, which hands the chat over and
// shuts the daemon down, and then finds nothing left to do.
TEST_F(ManagerTest, PassesOverOneDrainRunOneAtATime) {
  std::atomic<bool> adopted{false};
  std::atomic<bool> close_held{false};
  std::filesystem::create_directories(env.support());
  const auto old = test_support::fake_at(env.support() / "agentd-fedcba987654.sock", {"a"});
  old->on_frame([&](FakeAgentd& daemon, const json& call) {
    const std::string method = call.value("method", "");
    if (method == "agentd.info" && !adopted) {
      daemon.send(result(call, false, {{"code", "internal"}, {"message", "not now"}}));
    } else if (method == "session.close" && !close_held.exchange(true)) {
      // Left unanswered: the first pass waits here until its close deadline, long enough for a second
      // pass that does not wait its turn to find the chat still idle and close it again.
    } else if (method == "session.close") {
      daemon.send(result(call, true, json::object()));
      daemon.send(event("a", "session_closed"));
    } else {
      daemon.send(result(call, true, json::object()));
    }
  });
  auto timings = fast_timings();
  timings.drain_period = std::chrono::hours(1);
  timings.session_close_deadline = 300ms;
  auto manager = make_manager(env.config(), timings);

  run([&]() -> asio::awaitable<void> {
    auto current = co_await manager->client();
    CO_ASSERT_VALUE(current);
    pid_of(*current);
    CO_ASSERT_TRUE(manager->drains().holds("a"));
    adopted = true;
    old->send(event("a", "agent_settled"));
    old->send(event("a", "agent_settled"));
    CO_ASSERT_TRUE(co_await co_eventually([&] { return manager->drains().empty(); }));
  });

  EXPECT_EQ(calls_of(*old, "session.close").size(), 1u);
  EXPECT_EQ(calls_of(*old, "agentd.shutdown").size(), 1u);
  EXPECT_EQ(relay.types_for("a"), (std::vector<std::string>{"agent_settled", "agent_settled", "agentd_handoff"}));
}

}  // namespace
}  // namespace manager_test
