// A daemon of another app version on this build's own socket, as an update leaves it: replaced at once
// when it is idle; when it is busy, used until its chats are idle, then it ends and the current build's
// daemon takes over.
#include "tests/support/pi/manager_fixture.hpp"

namespace manager_test {
namespace {

namespace asio = boost::asio;

class ReplacementTest : public ManagerTest {
 protected:
  // A daemon that reports an older app version, on the socket the current config uses.
  std::int32_t start_outdated_daemon(int stream_ms) {
    auto outdated = env.config();
    outdated.app_version = "0.9.0-old";
    return start_daemon(outdated, outdated.socket(), stream_ms);
  }
  asio::awaitable<pi::agentd::SharedClient> connect_outdated() { return connect_to(env.config().socket()); }
};

TEST_F(ReplacementTest, AnIdleDaemonOfAnotherVersionIsShutDownAndReplaced) {
  const auto outdated_pid = start_outdated_daemon(1);
  auto manager = make_manager(env.config());
  run([&]() -> asio::awaitable<void> {
    auto outdated = co_await connect_outdated();
    CO_ASSERT_TRUE(outdated != nullptr);
    co_await outdated->close();
    auto client = co_await manager->client();
    CO_ASSERT_VALUE(client);
    EXPECT_NE(pid_of(*client), outdated_pid);
    EXPECT_EQ((*client)->hello().agentd, env.config().app_version);
    EXPECT_FALSE(alive(outdated_pid));
  });
  EXPECT_TRUE(relay.types_for("").empty());
}

TEST_F(ReplacementTest, ABusyDaemonOfAnotherVersionServesUntilIdleAndThenMakesWay) {
  const auto outdated_pid = start_outdated_daemon(20);
  auto manager = make_manager(env.config());
  run([&]() -> asio::awaitable<void> {
    auto outdated = co_await connect_outdated();
    CO_ASSERT_TRUE(outdated != nullptr);
    auto created = co_await outdated->call("session.create", nlohmann::json::object(), 5s);
    CO_ASSERT_VALUE(created);
    nlohmann::json prompt = {{"sessionId", created->value("sessionId", "")},
                             {"message", "tell me about the weather and the sea and the hills today"}};
    CO_ASSERT_TRUE((co_await outdated->call("session.prompt", std::move(prompt), 5s)).has_value());
    co_await outdated->close();

    auto first = co_await manager->client();
    CO_ASSERT_VALUE(first);
    EXPECT_EQ(pid_of(*first), outdated_pid);
    EXPECT_EQ((*first)->hello().agentd, "0.9.0-old");

    CO_ASSERT_TRUE(co_await co_eventually([&] { return !alive(outdated_pid); }));
    CO_ASSERT_TRUE(co_await co_eventually([&] { return !relay.types_for("").empty(); }));
    auto second = co_await manager->client();
    CO_ASSERT_VALUE(second);
    EXPECT_NE(pid_of(*second), outdated_pid);
    EXPECT_EQ((*second)->hello().agentd, env.config().app_version);
  });
  EXPECT_EQ(relay.types_for(""), std::vector<std::string>{"agentd_up"});
}

}  // namespace
}  // namespace manager_test
