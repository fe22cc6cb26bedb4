// The supervisor of the current daemon: a lost daemon is found again and announced, a hung one is
// closed, ended and replaced, and while no daemon can be started the attempts slow down.
#include "tests/support/pi/manager_fixture.hpp"

#include <signal.h>

namespace manager_test {
namespace {

namespace asio = boost::asio;

TEST_F(ManagerTest, ALostDaemonIsStartedAgainAndTheRelayHearsOfIt) {
  auto manager = make_manager(env.config());
  std::string session;
  run([&]() -> asio::awaitable<void> {
    auto first = co_await manager->client();
    CO_ASSERT_VALUE(first);
    const auto old_pid = pid_of(*first);
    auto created = co_await manager->call("session.create", nlohmann::json::object(), 5s);
    CO_ASSERT_VALUE(created);
    session = created->value("sessionId", "");
    CO_ASSERT_TRUE(co_await co_eventually([&] { return !relay.types_for(session).empty(); }));

    ::kill(old_pid, SIGKILL);
    CO_ASSERT_TRUE(co_await co_eventually([&] { return !relay.types_for("").empty(); }));
    auto second = co_await manager->client();
    CO_ASSERT_VALUE(second);
    EXPECT_NE(pid_of(*second), old_pid);
    EXPECT_TRUE(alive((*second)->hello().pid));
  });
  EXPECT_EQ(relay.types_for(""), std::vector<std::string>{"agentd_up"});
  // The lost connection ended the open session; the filter forwards both of the reader's reports.
  EXPECT_EQ(relay.types_for(session), (std::vector<std::string>{"session_opened", "agentd_down", "relay_process_exit"}));
  const auto exits = relay.events_for(session, "relay_process_exit");
  ASSERT_FALSE(exits.empty());
  EXPECT_EQ(exits.back().value("message", ""), "agentd connection closed");
}

TEST_F(ManagerTest, AHungDaemonIsEndedAfterItsDeadlineAndReplaced) {
  auto manager = make_manager(env.config());
  run([&]() -> asio::awaitable<void> {
    auto first = co_await manager->client();
    CO_ASSERT_VALUE(first);
    const auto hung_pid = pid_of(*first);
    const auto hung_at = std::chrono::steady_clock::now();
    ::kill(hung_pid, SIGSTOP);  // it still holds its socket but answers nothing
    CO_ASSERT_TRUE(co_await co_eventually([&] { return (*first)->closed(); }));
    EXPECT_GE(std::chrono::steady_clock::now() - hung_at, fast_timings().hung_after);
    CO_ASSERT_TRUE(co_await co_eventually([&] { return !alive(hung_pid) && !relay.types_for("").empty(); }));
    auto second = co_await manager->client();
    CO_ASSERT_VALUE(second);
    EXPECT_NE(pid_of(*second), hung_pid);
  });
  EXPECT_EQ(relay.types_for(""), std::vector<std::string>{"agentd_up"});
}

TEST_F(ManagerTest, WhileNoDaemonCanStartTheAttemptsSlowDownToTheLongestPause) {
  auto config = env.config();
  const auto folder = env.support().parent_path();
  const auto refuse = folder / "refuse";
  config.node = node_wrapper(folder, "if [ -e '" + refuse.string() + "' ]; then exit 1; fi");
  config.timings.ready = 100ms;  // a launched daemon that exits at once is given up quickly
  auto timings = fast_timings();
  timings.restart_pauses = {100ms, 300ms, 500ms, 700ms};
  auto manager = make_manager(config, timings);
  std::vector<std::chrono::steady_clock::time_point> attempts;
  run([&]() -> asio::awaitable<void> {
    auto first = co_await manager->client();
    CO_ASSERT_VALUE(first);
    std::ofstream(refuse).put('\n');
    ::kill(pid_of(*first), SIGKILL);
    for (std::size_t seen = launches(folder); attempts.size() < 5;) {
      CO_ASSERT_TRUE(co_await co_eventually([&] { return launches(folder) > seen; }));
      seen = launches(folder);
      attempts.push_back(std::chrono::steady_clock::now());
    }
  });
  for (std::size_t i = 1; i < attempts.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(attempts[i] - attempts[i - 1], timings.restart_pauses[std::min<std::size_t>(i, 3)]);
  }
  EXPECT_TRUE(relay.types_for("").empty());  // no daemon came up again
}

}  // namespace
}  // namespace manager_test
