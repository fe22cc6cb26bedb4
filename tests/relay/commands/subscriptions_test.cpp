// Watching chats: hub topics, the socket's and the relay's transcript counts, the daemon's
// subscriptions, the catch-up on a running turn, and the release when a socket closes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "relay/hub/hub.hpp"
#include "relay/state/live_runs.hpp"
#include "relay/state/transcripts.hpp"
#include "tests/relay/socket_fixture.hpp"
#include "tests/support/pi/fake_daemon_fixture.hpp"

namespace {

using manager_test::calls_of;
using manager_test::failure;
using manager_test::result;
using nlohmann::json;
using socket_test::next_message;
using socket_test::SocketRelay;
using socket_test::exchange;

// The daemon accepts everything except the topic "transcript:refused", so a test picks the failing
// path simply by the id it watches.
class Subscriptions : public ::testing::Test {
 protected:
  void SetUp() override {
    daemon.on_frame([](test_support::FakeAgentd& fake, const json& call) {
      if (call["params"].value("topic", "") == "transcript:refused") {
        fake.send(failure(call, "not_found", "topic transcript:refused not found"));
      } else {
        fake.send(result(call, true, json::object()));
      }
    });
    socket_test::skip_first_messages(client);
  }
  // The table is shared with the running relay, so it is read under its lock. A missing chat and a
  // count of zero look the same here; a test that cares about the difference must look at the
  // table itself.
  std::uint64_t relay_count(const std::string& id) {
    const auto refs = relay.state().sessions.transcripts->refs.lock();
    return refs->contains(id) ? refs->at(id) : 0;
  }
  std::size_t daemon_calls(const std::string& method, const std::string& topic) {
    std::size_t n = 0;
    // The comparison is added as 0 or 1, so calls without a topic count nothing.
    for (const auto& call : calls_of(daemon, method)) n += call["params"].value("topic", "") == topic;
    return n;
  }
  // Whether a message broadcast with the chat as topic reaches the client.
  bool hears(const std::string& topic) {
    // The second broadcast has no topic and reaches the client either way. It marks the end, so a
    // message that was held back shows up at once as "none" in first place, with no waiting for a
    // timeout.
    relay.state().hub->broadcast({topic, {{"type", "probe"}, {"topic", topic}}});
    relay.state().hub->broadcast({std::nullopt, {{"type", "probe"}, {"topic", "none"}}});
    const auto first = next_message(client);
    if (first.at("topic") == "none") return false;
    // The marker has to be read as well, or it would be taken for the answer to the next command.
    next_message(client);
    return true;
  }

  // The daemon reference and the client come from the relay, so it has to be declared first.
  SocketRelay relay;
  test_support::FakeAgentd& daemon = relay.fake_daemon();
  test_support::http::WsClient client = relay.open();
};

TEST_F(Subscriptions, TwoWatchesCountTwiceAndOnlyTheLastReleaseUnsubscribes) {
  // The spaces are deliberate: the id is used exactly as given in the counts, the topics and the
  // daemon's calls. Only an id that is entirely blank is refused.
  const json watch = {{"type", "subscribe_transcript"}, {"sessionId", " s "}, {"requestId", "w"}};
  EXPECT_EQ(exchange(client, watch).back().at("data"), json::parse(R"({"subscribed":true})"));
  exchange(client, watch);
  EXPECT_EQ(relay_count(" s "), 2u);
  // Each watch is passed to the daemon, but releases are not mirrored one for one: the count falls
  // from 2 to 1 in silence, and only the step to 0 unsubscribes.
  EXPECT_EQ(daemon_calls("subscribe", "transcript: s "), 2u);
  EXPECT_TRUE(hears(" s "));
  EXPECT_FALSE(hears("other"));

  const json release = {{"type", "unsubscribe_transcript"}, {"sessionId", " s "}, {"requestId", "u"}};
  EXPECT_EQ(exchange(client, release).back().at("data"), json::parse(R"({"subscribed":false})"));
  EXPECT_EQ(relay_count(" s "), 1u);
  EXPECT_EQ(daemon_calls("unsubscribe", "transcript: s "), 0u);
  EXPECT_TRUE(hears(" s "));
  exchange(client, release);
  EXPECT_EQ(relay_count(" s "), 0u);
  EXPECT_EQ(daemon_calls("unsubscribe", "transcript: s "), 1u);
  exchange(client, release);
  EXPECT_EQ(daemon_calls("unsubscribe", "transcript: s "), 1u) << "a chat not watched is not released";

  for (const auto* type : {"subscribe_transcript", "unsubscribe_transcript"}) {
    EXPECT_EQ(exchange(client, {{"type", type}, {"sessionId", "  "}, {"requestId", "e"}}).back().at("error"),
              "session id is required");
  }
}

TEST_F(Subscriptions, ARefusedDaemonSubscriptionRollsEverythingBack) {
  const auto answer = exchange(client, {{"type", "subscribe_transcript"}, {"sessionId", "refused"}, {"requestId", "r"}});
  EXPECT_EQ(answer.back().at("error"), "topic transcript:refused not found");
  EXPECT_EQ(relay_count("refused"), 0u);
  // The entry itself must be gone, which a count of zero would not show.
  EXPECT_TRUE(relay.state().sessions.transcripts->refs.lock()->empty());
  // A client without topics also hears chats it never named, as the subscribe test shows. Naming
  // one first keeps the probe from arriving for that reason.
  exchange(client, {{"type", "subscribe"}, {"sessionId", "mine"}, {"requestId", "t"}});
  EXPECT_FALSE(hears("refused"));
}

TEST_F(Subscriptions, AWatcherIsCaughtUpOnTheOpenQuestionsAndTheTurnBeforeTheAnswer) {
  const json question = {{"type", "extension_ui_request"}, {"id", "q1"}, {"method", "confirm"}};
  // The question and the turn are put straight into the relay's live state, so what the client
  // receives comes from that state and not from a daemon event.
  relay.state().live->questions.lock()->insert({"s", {question}});
  relay::live::Turn turn;
  turn.started_at_ms = 1700;
  // Blocks are keyed by their place in the message, and place 1 is left empty. The catch-up fills
  // the gap with a bare toolCall, so the text block keeps index 2 and later updates would still
  // point at the right block.
  turn.blocks[0] = {.text = "hmm", .kind = relay::live::BlockKind::thinking, .done = true};
  turn.blocks[2] = {.text = "so far", .kind = relay::live::BlockKind::text, .done = false};
  turn.tools.push_back({.tool_call_id = "t1", .tool_name = "read", .args = {{"path", "a"}}});
  relay.state().live->turns.lock()->insert({"s", turn});

  const auto messages = exchange(client, {{"type", "subscribe_transcript"}, {"sessionId", "s"}, {"requestId", "c"}});
  std::vector<json> events;
  for (const auto& message : messages) {
    // Other messages are left out, so the comparison covers the order of the events alone.
    if (message.at("type") != "rpc_event") continue;
    EXPECT_EQ(message.at("sessionId"), "s");
    events.push_back(message.at("event"));
  }
  // The question comes first, then the start of the turn, the message so far and the tools. The
  // finished thinking block gets a thinking_end; the text block is still open, so nothing closes
  // it.
  const std::vector<json> expected = {
      question,
      json::parse(R"({"type":"agent_start","startedAtMs":1700,"catchUp":true})"),
      json::parse(R"({"type":"message_start","message":{"role":"assistant","content":[
          {"type":"thinking","thinking":"hmm"},{"type":"toolCall"},{"type":"text","text":"so far"}]}})"),
      json::parse(R"({"type":"message_update","assistantMessageEvent":{"type":"thinking_end","contentIndex":0,"content":"hmm"}})"),
      json::parse(R"({"type":"tool_execution_start","toolCallId":"t1","toolName":"read","args":{"path":"a"}})"),
  };
  EXPECT_EQ(events, expected);
  // Once the client sees the answer it already has the whole catch-up.
  EXPECT_EQ(messages.back().at("type"), "response");

  const auto quiet = exchange(client, {{"type", "subscribe_transcript"}, {"sessionId", "idle"}, {"requestId", "i"}});
  EXPECT_EQ(quiet.size(), 1u) << "no turn and no question: only the answer";
}

TEST_F(Subscriptions, SubscribeReplacesTheTopicsWithTheDistinctNamedOnes) {
  // The topics are the chat and the window references together: "s", "directory", "s" and "s" make
  // two distinct ones.
  EXPECT_EQ(exchange(client, {{"type", "subscribe"}, {"sessionId", "s"}, {"windowReferences", {"directory", "s", "s"}}})
                .back()
                .at("data"),
            json::parse(R"({"subscribed":2})"));
  EXPECT_TRUE(hears("s"));
  EXPECT_FALSE(hears("t"));
  // An empty set of topics means no filter, so the client now hears "t", which it did not a moment
  // before.
  EXPECT_EQ(exchange(client, {{"type", "subscribe"}}).back().at("data"), json::parse(R"({"subscribed":0})"));
  EXPECT_TRUE(hears("t"));
}

TEST_F(Subscriptions, AClosingSocketReleasesEachWatchOnce) {
  // This socket watches "a" twice and "b" once, and the second socket adds another watch on "b".
  // Closing the first must take back exactly its own share, 2 and 1.
  for (const auto* id : {"a", "a", "b"}) {
    exchange(client, {{"type", "subscribe_transcript"}, {"sessionId", id}, {"requestId", "w"}});
  }
  auto other = relay.open();
  socket_test::skip_first_messages(other);
  exchange(other, {{"type", "subscribe_transcript"}, {"sessionId", "b"}, {"requestId", "o"}});
  EXPECT_EQ(relay_count("a"), 2u);
  EXPECT_EQ(relay_count("b"), 2u);
  client.close();
  // The relay notices the close in its own time, so the counts are polled. The checks after it
  // then report the actual numbers if the wait ran out.
  test_support::eventually([&] { return relay_count("a") == 0 && relay_count("b") == 1; });
  EXPECT_EQ(relay_count("a"), 0u);
  EXPECT_EQ(relay_count("b"), 1u);
  // Both watches on "a" end together but cause a single unsubscribe, while "b" stays subscribed
  // for the socket that is still open.
  EXPECT_EQ(daemon_calls("unsubscribe", "transcript:a"), 1u);
  EXPECT_EQ(daemon_calls("unsubscribe", "transcript:b"), 0u);
}

}  // namespace
