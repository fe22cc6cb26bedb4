// The session manager's current daemon: one start for concurrent callers, the stop, the session filter
// between the daemon and the relay, and the start lock.
#include "tests/support/pi/manager_fixture.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <fstream>

namespace manager_test {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

TEST_F(ManagerTest, ConcurrentFirstCallersStartOneDaemonAndShareIt) {
  auto manager = make_manager(env.config());
  run([&]() -> asio::awaitable<void> {
    // The && operator runs both calls concurrently and resumes when both are done, so the second
    // caller arrives before any client is ready and has to join the start under way.
    auto [first, second] = co_await (manager->client() && manager->client());
    CO_ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_EQ(*first, *second);
    const auto pid = pid_of(*first);
    EXPECT_TRUE(alive(pid));
    auto again = co_await manager->client();
    CO_ASSERT_VALUE(again);
    EXPECT_EQ(*again, *first);
    // With false the stop also ends the daemon, and it returns only once the process is gone, as
    // the next line checks without waiting.
    co_await manager->stop(false);
    EXPECT_FALSE(alive(pid));
  });
  // The first start of a manager is no replacement and announces nothing.
  EXPECT_TRUE(relay.types_for("").empty());
}

TEST_F(ManagerTest, WithoutLaunchSettingsEveryStartFailsAsNotConfigured) {
  auto manager = make_manager(std::nullopt);
  run([&]() -> asio::awaitable<void> {
    // The same error twice shows that a failed start leaves the manager able to answer the next
    // caller.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto client = co_await manager->client();
      CO_ASSERT_FALSE(client.has_value());
      EXPECT_EQ(client.error(), pi::error::Error::general("agentd is not configured"));
    }
    // A call needs the current client first, so it fails with the start's error well before its
    // own timeout matters.
    auto answer = co_await manager->call("agentd.info", nlohmann::json::object(), 1s);
    CO_ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().message, "agentd is not configured");
  });
  EXPECT_TRUE(manager->managed().empty());
  EXPECT_FALSE(manager->is_running("a"));
}

TEST_F(ManagerTest, AfterTheStopNothingStartsAndTheDaemonIsLeftRunningOrShutDown) {
  // Each pass needs a manager of its own, because a stopped one refuses all later callers.
  for (const bool leave_running : {true, false}) {
    SCOPED_TRACE(leave_running ? "left running" : "shut down");
    auto manager = make_manager(env.config());
    run([&]() -> asio::awaitable<void> {
      auto client = co_await manager->client();
      CO_ASSERT_VALUE(client);
      const auto pid = pid_of(*client);
      co_await manager->stop(leave_running);
      // The connection is closed in both cases; the flag decides only about the process behind it.
      EXPECT_TRUE((*client)->closed());
      EXPECT_EQ(alive(pid), leave_running);
      auto refused = co_await manager->client();
      CO_ASSERT_FALSE(refused.has_value());
      EXPECT_EQ(refused.error().message, "agentd supervisor stopped");
    });
  }
}

TEST_F(ManagerTest, AClosedSessionReachesTheRelayAsAProcessExitAndLeavesTheCache) {
  auto manager = make_manager(env.config());
  std::string id;
  run([&]() -> asio::awaitable<void> {
    auto client = co_await manager->client();
    CO_ASSERT_VALUE(client);
    pid_of(*client);
    auto created = co_await manager->call("session.create", nlohmann::json::object(), 5s);
    CO_ASSERT_VALUE(created);
    id = created->value("sessionId", "");

    auto cell = manager->items().cell(id);
    // Fills the cell with a session built on the existing client, so the cache holds the chat
    // without a session.open call. The later checks need an entry that the close can remove.
    co_await cell->get_or_init([&]() -> asio::awaitable<pi::manager::SessionOutcome> {
      co_return std::make_shared<pi::manager::AgentSession>(pi::manager::AgentSession{id, *client});
    });
    EXPECT_TRUE(manager->is_running(id));
    EXPECT_EQ(manager->managed(), std::vector<std::string>{id});

    nlohmann::json params = {{"sessionId", id}};
    auto closed = co_await manager->call("session.close", std::move(params), 5s);
    CO_ASSERT_VALUE(closed);
    // The exit event arrives on its own, apart from the reply to session.close. Once the relay has
    // it, the cache entry has to be gone already, since the checks below do not wait.
    CO_ASSERT_TRUE(co_await co_eventually([&] { return !relay.events_for(id, "relay_process_exit").empty(); }));
    EXPECT_FALSE(manager->items().running(id));
    EXPECT_FALSE(manager->is_running(id));
    EXPECT_TRUE(manager->managed().empty());
  });
  // The whole list is compared, so it also proves the order and that the close is reported once,
  // as a process exit with the daemon's reason for a message.
  EXPECT_EQ(relay.types_for(id), (std::vector<std::string>{"session_opened", "relay_process_exit"}));
  EXPECT_EQ(relay.events_for(id, "relay_process_exit"),
            (std::vector<nlohmann::json>{{{"type", "relay_process_exit"}, {"message", "closed on request"}}}));
}

// Forgetting compares the cell as well as the key. After the removal "a" maps to second, so
// forgetting it with first changes nothing, while forgetting it with second empties the slot and
// the next lookup makes a new cell.
TEST(SessionItems, ForgettingAReplacedCellLeavesTheNewerOne) {
  pi::manager::SessionItems items;
  const auto first = items.cell("a");
  EXPECT_EQ(items.cell("a"), first);
  items.remove("a");
  const auto second = items.cell("a");
  EXPECT_NE(second, first);
  items.forget("a", first);
  EXPECT_EQ(items.cell("a"), second);
  items.forget("a", second);
  EXPECT_NE(items.cell("a"), second);
}

TEST_F(ManagerTest, WaitingForTheStartLockGivesUpWhileALaunchHoldsIt) {
  auto config = env.config();
  const auto folder = env.support().parent_path();
  // The delay keeps the launch, and with it the start lock, busy for longer than the wait for the
  // lock may last.
  config.node = node_wrapper(folder, "sleep 0.5");
  auto manager = make_manager(config);
  run([&]() -> asio::awaitable<void> {
    // The lambda is a named local because its coroutine reaches the captures through the closure,
    // which has to live until the join below.
    auto start = [&]() -> asio::awaitable<void> {
      auto client = co_await manager->client();
      if (client) pid_of(*client);
    };
    auto starting = base::async::spawn(runtime.executor(), start());
    // Waits until the launch has begun; asking for the lock earlier could win it and prove
    // nothing.
    CO_ASSERT_TRUE(co_await co_eventually([&] { return launches(folder) == 1; }));
    const auto asked = std::chrono::steady_clock::now();
    auto refused = co_await manager->wait_start_lock();
    EXPECT_FALSE(refused.has_value());
    // The refusal must come from waiting out the full time, not from giving up at the first sight
    // of a held lock.
    EXPECT_GE(std::chrono::steady_clock::now() - asked, fast_timings().start_lock_wait);
    // Once the start has finished the lock is free again, so the same request is granted.
    co_await starting.join();
    auto granted = co_await manager->wait_start_lock();
    EXPECT_TRUE(granted.has_value());
  });
}

}  // namespace
}  // namespace manager_test
