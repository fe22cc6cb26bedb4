// The live-event task: what reaches the /ws clients, the working set, capabilities and grants, and
// the order it keeps while chats' events are handled side by side.
#include <map>
#include <numeric>

#include "base/async/mutex.hpp"
#include "base/async/task.hpp"
#include "base/async/unbounded_channel.hpp"
#include "pi/manager/rpc_manager.hpp"
#include "relay/hub/hub.hpp"
#include "relay/server/live_events.hpp"
#include "relay/state/access.hpp"
#include "relay/state/capabilities.hpp"
#include "relay/state/chats.hpp"
#include "relay/state/live_runs.hpp"
#include "relay/state/topics.hpp"
#include "store/code/store.hpp"
#include "tests/relay/relay_state_fixture.hpp"

namespace relay_state_test {
namespace {

namespace asio = boost::asio;
using relay::state::AgentEvent;

class LiveEvents : public RelayStateFixture {
 protected:
  std::shared_ptr<relay::state::RelayState> state;
  std::optional<base::async::UnboundedSender<AgentEvent>> sender;
  base::async::TaskHandle task;

  void start(std::optional<pi::agentd::AgentdConfig> agentd = std::nullopt) {
    state = build_relay(std::move(agentd));
    auto [tx, rx] = base::async::unbounded_channel<AgentEvent>();
    sender.emplace(std::move(tx));
    task = base::async::spawn(runtime.executor(), relay::server::live_events(state, std::move(rx)));
  }
  void send(std::string chat, json event) { sender->send({std::move(chat), std::move(event)}); }

  relay::HubAttachment follow(const std::string& chat) { return follow(std::vector{chat}); }
  relay::HubAttachment follow(const std::vector<std::string>& chats) {
    auto client = listen(*state->hub);
    for (const auto& chat : chats) state->hub->add_subscription(client.client, chat);
    return client;
  }

  // What the client was sent, up to the rpc_event of a last event that every client gets.
  std::vector<json> through_done(relay::HubAttachment& client, const std::string& done = "test_done") {
    std::vector<json> messages;
    for (;;) {
      auto pending = base::async::block_on(runtime.executor(), client.receiver->receive());
      if (pending.messages.empty()) return messages;
      for (const auto& frame : pending.messages) {
        auto message = frame.value();
        if (message.value("type", "") == "rpc_event" && message["event"] == json{{"type", done}}) return messages;
        messages.push_back(std::move(message));
      }
    }
  }
  std::vector<json> finish(relay::HubAttachment& client) {
    send("", {{"type", "test_done"}});
    return through_done(client);
  }
};

// More chats than the task has lanes, so that some chats share one.
std::vector<std::string> many_chats() {
  std::vector<std::string> chats;
  for (char name = 'A'; name <= 'Z'; ++name) chats.emplace_back(1, name);
  return chats;
}

std::vector<int> up_to(int end) {
  std::vector<int> numbers(static_cast<std::size_t>(end));
  std::iota(numbers.begin(), numbers.end(), 0);
  return numbers;
}

std::vector<std::string> types(const std::vector<json>& messages) {
  std::vector<std::string> found;
  for (const auto& message : messages)
    found.push_back(message.value("type", "") != "rpc_event" ? message.value("type", "")
                    : message["event"].is_object() ? message["event"].value("type", "?")
                                                   : "?");
  return found;
}

TEST_F(LiveEvents, EventsReachTheirChatsTopicAsRpcEventsAndFollowUpsAreNotBroadcast) {
  start();
  auto follower = follow("C");
  auto other = follow("D");
  send("C", {{"type", "agent_start"}});
  send("", {{"type", "notice"}});
  send("C", {{"type", "transcript_refresh"}});
  send("C", {{"type", "agentd_handoff"}});
  send("C", "not an object");

  const auto seen = finish(follower);
  ASSERT_EQ(types(seen), (std::vector<std::string>{"agent_start", "session_status", "notice", "?"}));
  EXPECT_EQ(seen[0], (json{{"type", "rpc_event"},
                           {"sessionId", "C"},
                           {"event", {{"type", "agent_start"}, {"startedAtMs", clock.now_ms()}}}}));
  EXPECT_EQ(seen[1]["statuses"]["C"]["status"], "running");
  EXPECT_EQ(seen[2]["sessionId"], "");
  EXPECT_EQ(types(finish(other)), (std::vector<std::string>{"session_status", "notice"}));
  EXPECT_EQ(state->live->turns.lock()->at("C").started_at_ms, static_cast<std::uint64_t>(clock.now_ms()));
}

// Events waiting together (many chats at once) go to the coding log in one batch, more than a batch's
// worth in several: every event is logged, and logged and broadcast in the order it came.
TEST_F(LiveEvents, EventsThatCameTogetherAreLoggedAndBroadcastInTheirOrder) {
  state = build_relay();
  auto [tx, rx] = base::async::unbounded_channel<AgentEvent>();
  sender.emplace(std::move(tx));
  auto follower = follow("C");
  constexpr int kEvents = 300;
  for (int n = 0; n < kEvents; ++n) send("C", {{"type", n % 2 == 0 ? "agent_start" : "agent_end"}, {"n", n}});
  task = base::async::spawn(runtime.executor(), relay::server::live_events(state, std::move(rx)));

  std::vector<int> broadcast;
  for (const auto& message : finish(follower))
    if (message["type"] == "rpc_event") broadcast.push_back(message["event"]["n"].get<int>());
  const auto page = state->features.code->events("nobody", true, 0, 1000);
  ASSERT_TRUE(page) << page.error();
  std::vector<int> logged;
  for (const auto& event : (*page)["events"]) logged.push_back(event["payload"]["n"].get<int>());
  std::vector<int> expected(kEvents);
  for (int n = 0; n < kEvents; ++n) expected[n] = n;
  EXPECT_EQ(broadcast, expected);
  EXPECT_EQ(logged, expected);
}

// Each chat's events reach its clients and the coding log in the order they came, whichever chats'
// events are handled beside them; an event without a chat is handled after everything that came
// before it and before everything after it.
TEST_F(LiveEvents, EachChatKeepsItsOrderAndAnEventWithoutAChatStaysInItsPlace) {
  start();
  const auto chats = many_chats();
  auto follower = follow(chats);
  constexpr int kRounds = 16;  // all of them on one page of the coding log
  for (int round = 0; round < kRounds; ++round) {
    if (round == kRounds / 2) send("", {{"type", "notice"}});
    for (const auto& chat : chats) send(chat, {{"type", "agent_settled"}, {"n", round}});
  }

  std::map<std::string, std::vector<int>> broadcast;
  bool noticed = false;
  for (const auto& message : finish(follower)) {
    ASSERT_EQ(message["type"], "rpc_event") << message.dump();
    if (message["event"]["type"] == "notice") {
      EXPECT_FALSE(noticed) << "twice";
      noticed = true;
      continue;
    }
    const auto round = message["event"]["n"].get<int>();
    EXPECT_EQ(noticed, round >= kRounds / 2) << message.dump();
    broadcast[message["sessionId"].get<std::string>()].push_back(round);
  }
  EXPECT_TRUE(noticed);
  const auto page = state->features.code->events("nobody", true, 0, 1000);
  ASSERT_TRUE(page) << page.error();
  std::map<std::string, std::vector<int>> logged;
  for (const auto& event : (*page)["events"])
    logged[event["session_id"].get<std::string>()].push_back(event["payload"]["n"].get<int>());
  EXPECT_EQ(logged.size(), chats.size());
  for (const auto& [session, rounds] : logged) EXPECT_EQ(rounds, up_to(kRounds)) << session;
  for (const auto& chat : chats) EXPECT_EQ(broadcast[chat], up_to(kRounds)) << chat;
}

// The status table goes out whole on every change, from lanes side by side. Each change must go out
// in one table and the tables in the order they were made: a table sent after a newer one would undo
// another chat's change, and the next would make it again.
TEST_F(LiveEvents, TheStatusTablesOfChatsSideBySideGoOutInTheirOrder) {
  start();
  const auto chats = many_chats();
  auto follower = follow(chats);
  constexpr int kTurns = 5;
  for (int turn = 0; turn < kTurns; ++turn) {
    for (const auto& chat : chats) send(chat, {{"type", "agent_start"}});
    for (const auto& chat : chats) send(chat, {{"type", "agent_end"}});
  }

  std::map<std::string, std::string> shown;
  std::map<std::string, int> changes;
  json last;
  for (const auto& message : finish(follower)) {
    if (message["type"] != "session_status") continue;
    last = message["statuses"];
    for (const auto& chat : chats) {
      const auto status = last.contains(chat) ? last[chat]["status"].get<std::string>() : "idle";
      auto& before = shown.try_emplace(chat, "idle").first->second;
      if (status != before) ++changes[chat];
      before = status;
    }
  }
  for (const auto& chat : chats) {
    EXPECT_EQ(changes[chat], 2 * kTurns) << chat;
    EXPECT_EQ(last[chat]["status"], "idle") << chat;
  }
}

TEST_F(LiveEvents, TheWorkingStatusGoesOutOnceWhenItChanges) {
  start();
  auto follower = follow("C");
  for (const auto* type : {"agent_start", "message_start", "message_update", "tool_execution_start"})
    send("C", {{"type", type}});
  send("C", {{"type", "agent_end"}});
  send("C", {{"type", "relay_process_exit"}});

  std::vector<json> statuses;
  for (const auto& message : finish(follower))
    if (message["type"] == "session_status") statuses.push_back(message["statuses"]["C"]);
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[0]["status"], "running");
  EXPECT_EQ(statuses[1]["status"], "idle");
  EXPECT_TRUE(state->sessions.chats->working_chats().empty());
  EXPECT_FALSE(state->live->turns.lock()->contains("C"));
}

TEST_F(LiveEvents, OpenQuestionsAreKeptOnceAndGoWhenResolved) {
  start();
  auto follower = follow("C");
  const json select = {{"type", "extension_ui_request"}, {"method", "select"}, {"id", "q"}};
  send("C", select);
  send("C", select);
  send("C", {{"type", "extension_ui_request"}, {"method", "notify"}, {"id", "n"}});
  EXPECT_EQ(types(finish(follower)), (std::vector<std::string>{"extension_ui_request", "extension_ui_request",
                                                               "extension_ui_request"}));
  EXPECT_EQ(state->live->questions.lock()->at("C"), std::vector<json>{select});
  send("C", {{"type", "extension_ui_resolved"}, {"id", "q"}});
  finish(follower);
  EXPECT_FALSE(state->live->questions.lock()->contains("C"));
}

TEST_F(LiveEvents, AChatsHeldTopicLockHoldsUpOnlyItsOwnRevocation) {
  const auto fake = fake_daemon(nullptr, json::array({"R"}));
  start(env.config());
  run([&]() -> asio::awaitable<void> {
    auto client = co_await state->sessions.rpc->client();
    CO_ASSERT_VALUE(client);
    state->sessions.rpc->items().put("R", pi::manager::AgentSession::from_agentd("R", *client));
  });
  state->access->capabilities->mint("C");
  state->access->capabilities->mint("R");
  auto follower = follow("D");
  auto held = state->sessions.topics->lock("session:C")->try_lock();
  ASSERT_TRUE(held.has_value());

  send("C", {{"type", "relay_process_exit"}});
  send("R", {{"type", "relay_process_exit"}});
  send("D", {{"type", "agent_start"}});
  EXPECT_EQ(types(finish(follower)), (std::vector<std::string>{"agent_start", "session_status"}));
  EXPECT_TRUE(state->access->capabilities->has("C"));
  held.reset();
  run([&]() -> asio::awaitable<void> {
    CO_ASSERT_TRUE(co_await co_eventually([&] { return !state->access->capabilities->has("C"); }));
  });
  EXPECT_TRUE(state->access->capabilities->has("R"));  // still run by the manager
}

TEST_F(LiveEvents, OnlyAWellFormedDelegateRequestStartsAGrantAndNoneIsBroadcast) {
  constexpr const char* kRequester = "8e2a1c4b-3d5f-4a6b-9c7d-0e1f2a3b4c5d";
  constexpr const char* kChild = "{6F1F7F0E-8F7C-4D0A-9B1E-1D2C3B4A5F60}";
  constexpr const char* kNonce = "0b8d3c52-7a4e-4f39-8c1d-2e5f6a7b8c9d";
  const auto fake = fake_daemon(nullptr);
  start(env.config());
  auto follower = follow(kRequester);
  for (const auto& [child, nonce] : std::vector<std::pair<json, json>>{
           {kRequester, kNonce}, {kChild, "not a uuid"}, {nullptr, kNonce}, {kChild, 7}, {kChild, kNonce}})
    send(kRequester, {{"type", "delegate_requested"}, {"child", child}, {"nonce", nonce}});
  send("", {{"type", "delegate_requested"}, {"child", kChild}, {"nonce", kNonce}});
  EXPECT_TRUE(finish(follower).empty());

  std::vector<json> grants;
  run([&]() -> asio::awaitable<void> {
    const auto calls = [&] {
      grants.clear();
      for (const auto& frame : fake->received())
        if (frame.value("method", "") == "session.grantDelegate") grants.push_back(frame["params"]);
      return !grants.empty();
    };
    CO_ASSERT_TRUE(co_await co_eventually(calls));
    co_await base::async::sleep_for(100ms);  // room for a grant that must not come
    calls();
  });
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0], (json{{"capability", nullptr}, {"nonce", kNonce}, {"sessionId", kChild}}));
}

// It ends only once every chat's events sent before the channel closed have been handled.
TEST_F(LiveEvents, TheTaskEndsWithItsChannelOnceEveryEventIsHandled) {
  start();
  const auto chats = many_chats();
  for (int n = 0; n < 20; ++n)
    for (const auto& chat : chats) send(chat, {{"type", "agent_settled"}, {"n", n}});
  for (const auto& chat : chats) send(chat, {{"type", "agent_start"}});
  sender.reset();
  run([&]() -> asio::awaitable<void> { co_await task.join(); });
  EXPECT_TRUE(task.finished());
  const auto turns = state->live->turns.lock();
  for (const auto& chat : chats) EXPECT_TRUE(turns->contains(chat)) << chat;
}

// Aborted, it ends only once the tasks it started for the chats have unwound: none may still hold
// the relay state, nor run on, once the abort is joined.
TEST_F(LiveEvents, AnAbortEndsEveryLaneBeforeTheTaskEnds) {
  start();
  const auto chats = many_chats();
  for (int n = 0; n < 200; ++n)
    for (const auto& chat : chats) send(chat, {{"type", "agent_settled"}, {"n", n}});
  task.abort();
  run([&]() -> asio::awaitable<void> { co_await task.join(); });
  EXPECT_EQ(state.use_count(), 1);
}

}  // namespace
}  // namespace relay_state_test
