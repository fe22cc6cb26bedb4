// The live-event task: what reaches the /ws clients, the working set, capabilities and grants.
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

// Runs the live-event task on a channel the test feeds. start() has to come first, as follow()
// uses the state it builds; a test that wants events waiting before the task runs does the steps
// of start() itself.
class LiveEvents : public RelayStateFixture {
 protected:
  std::shared_ptr<relay::state::RelayState> state;
  std::optional<base::async::UnboundedSender<AgentEvent>> sender;
  base::async::TaskHandle task;

  void start(std::optional<pi::agentd::AgentdConfig> agentd = std::nullopt) {
    state = build_relay(std::move(agentd));
    auto [tx, rx] = base::async::unbounded_channel<AgentEvent>();
    // The sender is kept in an optional so that a test can drop it, which closes the channel and
    // lets the task end.
    sender.emplace(std::move(tx));
    task = base::async::spawn(runtime.executor(), relay::server::live_events(state, std::move(rx)));
  }
  // Returns at once: the event is only queued, and its effects show when the task has got to it.
  // Tests call finish() before they look at the state.
  void send(std::string chat, json event) { sender->send({std::move(chat), std::move(event)}); }

  relay::HubAttachment follow(const std::string& chat) {
    auto client = listen(*state->hub);
    // Events of a chat go to its subscribers. Status messages and events without a chat also reach
    // clients that follow another one.
    state->hub->add_subscription(client.client, chat);
    return client;
  }

  // What the client was sent, up to the rpc_event of a last event that every client gets.
  std::vector<json> through_done(relay::HubAttachment& client, const std::string& done = "test_done") {
    std::vector<json> messages;
    for (;;) {
      auto pending = base::async::block_on(runtime.executor(), client.receiver->receive());
      // An empty batch is taken as the end of the client's stream, so a closed client ends the
      // loop instead of keeping it waiting.
      if (pending.messages.empty()) return messages;
      for (const auto& frame : pending.messages) {
        auto message = frame.value();
        // The whole event is compared, so the marker must arrive without added fields. Messages
        // behind it in the same batch are dropped.
        if (message.value("type", "") == "rpc_event" && message["event"] == json{{"type", done}}) return messages;
        messages.push_back(std::move(message));
      }
    }
  }
  // The marker has no chat and so reaches each client. The task takes events in order, so once the
  // marker is back, the events sent before it have been handled. Work the task leaves to others,
  // such as a revocation waiting for a lock, may still be open.
  std::vector<json> finish(relay::HubAttachment& client) {
    send("", {{"type", "test_done"}});
    return through_done(client);
  }
};

// Names an rpc_event by the event inside it and other messages by their own type. An event that is
// no object, or has no type, shows as "?", so it still counts in the sequence.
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
  // The task adds the start time to the event it broadcasts. The time comes from the fixture's
  // clock, which is why it can be compared exactly.
  EXPECT_EQ(seen[0], (json{{"type", "rpc_event"},
                           {"sessionId", "C"},
                           {"event", {{"type", "agent_start"}, {"startedAtMs", clock.now_ms()}}}}));
  EXPECT_EQ(seen[1]["statuses"]["C"]["status"], "running");
  EXPECT_EQ(seen[2]["sessionId"], "");
  // The marker from the first finish() has reached this client too, so reading stops there and not
  // at the one sent now. The client sees the status and the notice but none of C's own events.
  EXPECT_EQ(types(finish(other)), (std::vector<std::string>{"session_status", "notice"}));
  EXPECT_EQ(state->live->turns.lock()->at("C").started_at_ms, static_cast<std::uint64_t>(clock.now_ms()));
}

// Events waiting together (many chats at once) go to the coding log in one batch, more than a batch's
// worth in several: every event is logged, and logged and broadcast in the order it came.
TEST_F(LiveEvents, EventsThatCameTogetherAreLoggedAndBroadcastInTheirOrder) {
  // Built by hand and not with start(): the task is spawned after the channel has been filled, so
  // all 300 events are waiting when it first reads.
  state = build_relay();
  auto [tx, rx] = base::async::unbounded_channel<AgentEvent>();
  sender.emplace(std::move(tx));
  auto follower = follow("C");
  constexpr int kEvents = 300;
  // Start and end alternate, so status changes are sent in between. They carry no number and are
  // left out when the broadcasts are collected.
  for (int n = 0; n < kEvents; ++n) send("C", {{"type", n % 2 == 0 ? "agent_start" : "agent_end"}, {"n", n}});
  task = base::async::spawn(runtime.executor(), relay::server::live_events(state, std::move(rx)));

  std::vector<int> broadcast;
  for (const auto& message : finish(follower))
    if (message["type"] == "rpc_event") broadcast.push_back(message["event"]["n"].get<int>());
  const auto page = state->features.code->events("nobody", true, 0, 1000);
  ASSERT_TRUE(page) << page.error();
  std::vector<int> logged;
  for (const auto& event : (*page)["events"]) logged.push_back(event["payload"]["n"].get<int>());
  // Equality with 0 to 299 shows in one step that no event was lost, doubled or moved, in the log
  // as well as in the broadcasts.
  std::vector<int> expected(kEvents);
  for (int n = 0; n < kEvents; ++n) expected[n] = n;
  EXPECT_EQ(broadcast, expected);
  EXPECT_EQ(logged, expected);
}

TEST_F(LiveEvents, TheWorkingStatusGoesOutOnceWhenItChanges) {
  start();
  auto follower = follow("C");
  // Each of the four types means that the chat is working, but only the first changes anything. In
  // the same way agent_end makes it idle and the process exit after it finds nothing to change, so
  // six events give two status messages.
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
  // The turn's record goes as well, so no start time is left over from a run that has ended.
  EXPECT_FALSE(state->live->turns.lock()->contains("C"));
}

TEST_F(LiveEvents, OpenQuestionsAreKeptOnceAndGoWhenResolved) {
  start();
  auto follower = follow("C");
  const json select = {{"type", "extension_ui_request"}, {"method", "select"}, {"id", "q"}};
  send("C", select);
  // The same question again is broadcast again but not stored twice. The notification is broadcast
  // too, yet it is not kept as an open question.
  send("C", select);
  send("C", {{"type", "extension_ui_request"}, {"method", "notify"}, {"id", "n"}});
  EXPECT_EQ(types(finish(follower)), (std::vector<std::string>{"extension_ui_request", "extension_ui_request",
                                                               "extension_ui_request"}));
  EXPECT_EQ(state->live->questions.lock()->at("C"), std::vector<json>{select});
  send("C", {{"type", "extension_ui_resolved"}, {"id", "q"}});
  finish(follower);
  // With its last question resolved the chat's entry is removed altogether, not left behind as an
  // empty list.
  EXPECT_FALSE(state->live->questions.lock()->contains("C"));
}

TEST_F(LiveEvents, AChatsHeldTopicLockHoldsUpOnlyItsOwnRevocation) {
  const auto fake = fake_daemon(nullptr, json::array({"R"}));
  start(env.config());
  run([&]() -> asio::awaitable<void> {
    auto client = co_await state->sessions.rpc->client();
    CO_ASSERT_VALUE(client);
    // Puts R among the manager's items, which is what must protect its capability when its process
    // exit arrives. C has no such entry.
    state->sessions.rpc->items().put("R", pi::manager::AgentSession::from_agentd("R", *client));
  });
  state->access->capabilities->mint("C");
  state->access->capabilities->mint("R");
  auto follower = follow("D");
  // Revoking C's capability needs this lock, so it cannot be carried out while the test holds it.
  auto held = state->sessions.topics->lock("session:C")->try_lock();
  ASSERT_TRUE(held.has_value());

  send("C", {{"type", "relay_process_exit"}});
  send("R", {{"type", "relay_process_exit"}});
  send("D", {{"type", "agent_start"}});
  // D's event was sent after both exits. That it arrives while C's lock is held shows that the
  // task does not wait for the lock itself, and so one busy chat cannot hold up the others.
  EXPECT_EQ(types(finish(follower)), (std::vector<std::string>{"agent_start", "session_status"}));
  EXPECT_TRUE(state->access->capabilities->has("C"));
  held.reset();
  // The revocation goes on by itself after the release, at no fixed moment, so the test has to
  // poll for it.
  run([&]() -> asio::awaitable<void> {
    CO_ASSERT_TRUE(co_await co_eventually([&] { return !state->access->capabilities->has("C"); }));
  });
  EXPECT_TRUE(state->access->capabilities->has("R"));  // still run by the manager
}

TEST_F(LiveEvents, OnlyAWellFormedDelegateRequestStartsAGrantAndNoneIsBroadcast) {
  constexpr const char* kRequester = "8e2a1c4b-3d5f-4a6b-9c7d-0e1f2a3b4c5d";
  // Braces and upper case are still a well-formed UUID. The grant must carry this text as it was
  // given, not a normalised one.
  constexpr const char* kChild = "{6F1F7F0E-8F7C-4D0A-9B1E-1D2C3B4A5F60}";
  constexpr const char* kNonce = "0b8d3c52-7a4e-4f39-8c1d-2e5f6a7b8c9d";
  const auto fake = fake_daemon(nullptr);
  start(env.config());
  auto follower = follow(kRequester);
  // Each of the first four has one thing wrong: the child is the requester itself, the nonce is no
  // UUID, the child is null, the nonce is a number. Only the fifth is in order.
  for (const auto& [child, nonce] : std::vector<std::pair<json, json>>{
           {kRequester, kNonce}, {kChild, "not a uuid"}, {nullptr, kNonce}, {kChild, 7}, {kChild, kNonce}})
    send(kRequester, {{"type", "delegate_requested"}, {"child", child}, {"nonce", nonce}});
  // Child and nonce are good here, but no chat stands behind the request, so it must not lead to a
  // grant.
  send("", {{"type", "delegate_requested"}, {"child", kChild}, {"nonce", kNonce}});
  EXPECT_TRUE(finish(follower).empty());

  std::vector<json> grants;
  run([&]() -> asio::awaitable<void> {
    const auto calls = [&] {
      // The daemon's calls are counted from the start on each poll; without clearing, a grant
      // would be collected again every time.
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
  // No capability was made in this test, and the grant says so with an explicit null.
  EXPECT_EQ(grants[0], (json{{"capability", nullptr}, {"nonce", kNonce}, {"sessionId", kChild}}));
}

TEST_F(LiveEvents, TheTaskEndsWithItsChannel) {
  start();
  // This is the channel's only sender, so dropping it closes the channel. If the task did not end
  // on that, the join below would not return.
  sender.reset();
  run([&]() -> asio::awaitable<void> { co_await task.join(); });
  EXPECT_TRUE(task.finished());
}

}  // namespace
}  // namespace relay_state_test
