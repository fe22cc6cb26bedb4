// Daemons of other builds, left running beside this build's daemon with chats open in them: adopted as
// drains, their idle chats handed over, busy ones when they settle, and shut down once empty.
#include "tests/support/pi/manager_fixture.hpp"

namespace manager_test {
namespace {

namespace asio = boost::asio;

// A long prompt keeps the old daemon's offline model streaming for a while.
std::string long_prompt() {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "word ";
  return text;
}

class DrainTest : public ManagerTest {
 protected:
  std::filesystem::path old_socket() const { return env.support() / "agentd-0123456789ab.sock"; }

  // A daemon of an "earlier build" on a socket of its own in the support folder.
  std::int32_t start_old_daemon(int stream_ms) { return start_daemon(env.config(), old_socket(), stream_ms); }
  asio::awaitable<pi::agentd::SharedClient> connect_old() { return connect_to(old_socket()); }

  static asio::awaitable<std::string> open_chat(pi::agentd::AgentdClient& old, bool busy) {
    auto created = co_await old.call("session.create", nlohmann::json::object(), 5s);
    const std::string id = created ? created->value("sessionId", "") : "";
    if (busy) {
      nlohmann::json prompt = {{"sessionId", id}, {"message", long_prompt()}};
      (void)co_await old.call("session.prompt", std::move(prompt), 5s);
    }
    co_return id;
  }

  // Opens a busy chat on the old daemon, then lets the manager adopt that daemon.
  struct Adopted {
    pi::agentd::SharedClient old;
    std::string busy;
  };
  asio::awaitable<Adopted> adopt_busy_chat(pi::RpcManager& manager) {
    Adopted adopted;
    adopted.old = co_await connect_old();
    if (!adopted.old) co_return adopted;
    adopted.busy = co_await open_chat(*adopted.old, true);
    auto current = co_await manager.client();
    if (current) pid_of(*current);
    co_return adopted;
  }
};

TEST_F(DrainTest, IdleChatsAreHandedOverAtOnceAndBusyOnesWhenTheySettle) {
  const auto old_pid = start_old_daemon(20);
  auto manager = make_manager(env.config());
  std::string idle, busy;
  run([&]() -> asio::awaitable<void> {
    auto old = co_await connect_old();
    CO_ASSERT_TRUE(old != nullptr);
    idle = co_await open_chat(*old, false);
    busy = co_await open_chat(*old, true);
    co_await old->close();

    auto current = co_await manager->client();
    CO_ASSERT_VALUE(current);
    pid_of(*current);
    // The adoption, with its first pass, is over before the first caller gets its client.
    EXPECT_EQ(relay.types_for(idle), std::vector<std::string>{"agentd_handoff"});
    EXPECT_FALSE(manager->drains().holds(idle));
    CO_ASSERT_TRUE(manager->drains().holds(busy));
    EXPECT_TRUE(manager->is_running(busy));
    auto serving = co_await manager->client_for_session(busy);
    CO_ASSERT_VALUE(serving);
    EXPECT_EQ((*serving)->hello().pid, old_pid);
    auto moved = co_await manager->client_for_session(idle);
    CO_ASSERT_VALUE(moved);
    EXPECT_EQ(*moved, *current);

    // When the busy chat's turn has ended, it follows, and the emptied old daemon is shut down.
    CO_ASSERT_TRUE(co_await co_eventually([&] { return manager->drains().empty(); }));
    CO_ASSERT_TRUE(co_await co_eventually([&] { return !alive(old_pid); }));
    auto after = co_await manager->client_for_session(busy);
    CO_ASSERT_VALUE(after);
    EXPECT_EQ(*after, *current);
  });
  const auto types = relay.types_for(busy);
  EXPECT_FALSE(relay.events_for(busy, "message_update").empty());  // its turn streamed on to the relay
  const auto refresh = std::find(types.begin(), types.end(), "transcript_refresh");
  const auto end = std::find(types.begin(), types.end(), "agent_end");
  ASSERT_NE(refresh, types.end());
  EXPECT_EQ(refresh + 1, end);
  EXPECT_EQ(types.back(), "agentd_handoff");
  // The old daemon's reports of the closes it was asked for never reach the relay.
  for (const auto& id : {idle, busy}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(relay.events_for(id, "relay_process_exit").empty());
    EXPECT_TRUE(relay.events_for(id, "session_closed").empty());
  }
}

TEST_F(DrainTest, AnOldDaemonWithoutChatsIsShutDownByTheAdoption) {
  const auto old_pid = start_old_daemon(1);
  auto manager = make_manager(env.config());
  run([&]() -> asio::awaitable<void> {
    auto old = co_await connect_old();
    CO_ASSERT_TRUE(old != nullptr);
    co_await old->close();
    auto current = co_await manager->client();
    CO_ASSERT_VALUE(current);
    pid_of(*current);
    EXPECT_TRUE(manager->drains().empty());
    CO_ASSERT_TRUE(co_await co_eventually([&] { return !alive(old_pid); }));
  });
  EXPECT_TRUE(relay.all().empty());
}

TEST_F(DrainTest, WhenTheOldDaemonDiesItsChatsAreReportedEndedOnce) {
  const auto old_pid = start_old_daemon(200);
  auto manager = make_manager(env.config());
  std::string busy;
  run([&]() -> asio::awaitable<void> {
    auto adopted = co_await adopt_busy_chat(*manager);
    busy = adopted.busy;
    CO_ASSERT_TRUE(manager->drains().holds(busy));
    co_await adopted.old->close();

    ::kill(old_pid, SIGKILL);
    // The drain leaves the list and reports its chats from the reader's close path: wait for both.
    CO_ASSERT_TRUE(co_await co_eventually([&] {
      return manager->drains().empty() && !relay.events_for(busy, "relay_process_exit").empty();
    }));
  });
  EXPECT_EQ(relay.events_for(busy, "relay_process_exit"),
            (std::vector<nlohmann::json>{
                {{"type", "relay_process_exit"}, {"message", "The previous version's agent ended."}}}));
  EXPECT_TRUE(relay.events_for(busy, "agentd_down").empty());
  EXPECT_FALSE(manager->is_running(busy));
}

TEST_F(DrainTest, AChatTheOldDaemonClosesByItselfReachesTheRelayAsAnExit) {
  start_old_daemon(200);
  auto manager = make_manager(env.config());
  std::string busy;
  run([&]() -> asio::awaitable<void> {
    auto adopted = co_await adopt_busy_chat(*manager);
    busy = adopted.busy;
    CO_ASSERT_TRUE(manager->drains().holds(busy));

    nlohmann::json params = {{"sessionId", busy}};
    auto closed = co_await adopted.old->call("session.close", std::move(params), 5s);
    CO_ASSERT_VALUE(closed);
    CO_ASSERT_TRUE(co_await co_eventually([&] { return !relay.events_for(busy, "relay_process_exit").empty(); }));
    co_await adopted.old->close();
  });
  EXPECT_EQ(relay.events_for(busy, "relay_process_exit").front(),
            (nlohmann::json{{"type", "relay_process_exit"}, {"message", "closed on request"}}));
}

TEST(BusySessions, OnlyTextIdsMarkedTrueAreBusy) {
  using nlohmann::json;
  struct Case {
    json info;
    std::unordered_set<std::string> busy;
  };
  const Case cases[] = {
      {{{"sessions", {{{"sessionId", "a"}, {"busy", true}}, {{"sessionId", "b"}, {"busy", false}}}}}, {"a"}},
      {{{"sessions", {{{"sessionId", 1}, {"busy", true}}, {{"busy", true}}, {{"sessionId", "c"}, {"busy", 1}}, "d"}}},
       {}},
      {{{"sessions", json::array({"d", {{"sessionId", "e"}, {"busy", true}}, json::array({"f", true})})}}, {"e"}},
      {{{"sessions", "a"}}, {}},
      {{{"open", {"a"}}}, {}},
      {json::array({{{"sessionId", "a"}, {"busy", true}}}), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.info.dump());
    EXPECT_EQ(pi::busy_sessions(c.info), c.busy);
  }
}

}  // namespace
}  // namespace manager_test
