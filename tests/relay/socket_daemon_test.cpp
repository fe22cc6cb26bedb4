// A prompt's whole road with the real agent daemon and its offline model: typed into a /ws client,
// answered, and streamed back as agent events and transcript deltas of the chat; and the daemon's
// forks and transcript images as the commands reach them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/process/run.hpp"
#include "core/session.hpp"
#include "pi/manager/rpc_manager.hpp"
#include "relay/state/chats.hpp"
#include "relay/state/directory.hpp"
#include "relay/state/access.hpp"
#include "tests/relay/socket_fixture.hpp"
#include "tests/support/base/programs.hpp"
#include "tests/support/base/scoped_variable.hpp"

namespace {

using nlohmann::json;
using socket_test::ask;
using socket_test::next_message;
using socket_test::SocketRelay;

// Each test gets its own relay and one client connected to it. Commands go out through that
// client, and both the replies and what the relay pushes come back on the same socket.
class SocketWithDaemon : public ::testing::Test {
 protected:
  // Members are built before this body runs, so the client is already open. The first messages are
  // taken off here, or a test would meet them among its own.
  SocketWithDaemon() { socket_test::skip_first_messages(client); }

  // Messages until the chat's agent has settled, the prompt's response included.
  std::vector<json> until_settled(const std::string& session_id) {
    std::vector<json> messages;
    for (;;) {
      auto message = next_message(client);
      // A null from next_message ends the wait too. The caller then gets what did arrive, and its
      // own checks fail on what is missing.
      if (message.is_null()) return messages;
      messages.push_back(message);
      // The type is tested first, so event is looked up only in an rpc_event. The session id
      // matters because another chat settling must not end the wait.
      if (message.value("type", "") == "rpc_event" && message.value("sessionId", "") == session_id &&
          message["event"].value("type", "") == "agent_settled") {
        return messages;
      }
    }
  }

  // Declared before relay, so it is set when the relay is built and outlives it; client comes last
  // and is destroyed first.
  test_support::ScopedVariable fast_stream{"PELORIN_AGENTD_STREAM_MS", "1"};
  SocketRelay relay;
  test_support::http::WsClient client = relay.open();
};

TEST_F(SocketWithDaemon, APromptIsAnsweredAndItsAnswerStreamsToTheWatcher) {
  const auto created = ask(client, {{"type", "create_session"}, {"cwd", relay.temp().path()}, {"requestId", "c"}});
  ASSERT_TRUE(created.value("ok", false)) << created.dump();
  const auto id = created["data"].at("sessionId").get<std::string>();
  // A chat without a prompt yet is held as pending, under a placeholder name but already running.
  const auto pending = relay.state().sessions.chats->pending(id);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->name, "Untitled chat");
  EXPECT_EQ(pending->status, core::session::SessionStatus::running);
  // Subscribing comes before the prompt, so the deltas of its answer have a subscriber.
  ASSERT_TRUE(ask(client, {{"type", "subscribe_transcript"}, {"sessionId", id}, {"requestId", "w"}}).at("ok"));

  // Sent without ask, so that until_settled collects the response together with the events around
  // it.
  ASSERT_TRUE(client.send_text(json({{"type", "prompt"}, {"sessionId", id}, {"message", "hello there"},
                                     {"requestId", "p"}})
                                   .dump()));
  const auto messages = until_settled(id);
  // Flags rather than positions: the order in which the response, events and deltas arrive is not
  // part of the check.
  bool answered = false, streamed = false, delta = false;
  for (const auto& message : messages) {
    const auto type = message.value("type", "");
    if (type == "response" && message.value("requestId", "") == "p") {
      EXPECT_EQ(message.at("ok"), true) << message.dump();
      EXPECT_EQ(message["data"].at("success"), true);
      EXPECT_TRUE(message["data"].contains("data"));
      answered = true;
    }
    if (type == "rpc_event" && message["event"].value("type", "") == "message_update") streamed = true;
    if (type == "transcript_delta" && message.value("sessionId", "") == id) delta = true;
  }
  EXPECT_TRUE(answered);
  const auto directory = relay.state().sessions.directory->value();
  bool listed = false;
  for (const auto& chat : directory.at("sessions")) listed |= chat.value("id", "") == id;
  EXPECT_TRUE(listed) << directory.dump();
  EXPECT_TRUE(streamed) << "the answer streams as agent events";
  EXPECT_TRUE(delta) << "and as transcript deltas of the chat";
}

TEST_F(SocketWithDaemon, APromptsImagesAreKeptInTheTranscriptAndAForkBranchesBeforeAnEntry) {
  const auto created = ask(client, {{"type", "create_session"}, {"cwd", relay.temp().path()}, {"requestId", "c"}});
  ASSERT_TRUE(created.value("ok", false)) << created.dump();
  const auto id = created["data"].at("sessionId").get<std::string>();
  ASSERT_TRUE(ask(client, {{"type", "subscribe_transcript"}, {"sessionId", id}, {"requestId", "w"}}).at("ok"));
  const json image = {{"type", "image"}, {"data", "iVBORw0KGgo="}, {"mimeType", "image/png"}};
  ASSERT_TRUE(client.send_text(
      json({{"type", "prompt"}, {"sessionId", id}, {"message", "see"}, {"images", {image}}, {"requestId", "p"}}).dump()));
  std::string user_message;
  for (const auto& message : until_settled(id)) {
    // A message without an event yields an empty object here, so the lookup of its type finds
    // nothing instead of throwing.
    const auto& event = message.value("event", json::object());
    // The user's own message comes back as an event too; its id is the entry that the image and
    // fork commands below need.
    if (event.value("type", "") == "message_start" && event["message"].value("role", "") == "user") {
      user_message = event["message"].at("id").get<std::string>();
    }
  }
  ASSERT_FALSE(user_message.empty());

  // An imageRef is a message id, a slash and an index. The prompt holds a text and one image: /1
  // names the image, while /0 names none and is refused below.
  const auto stored = ask(client, {{"type", "transcript_image"}, {"sessionId", id}, {"imageRef", user_message + "/1"},
                                   {"requestId", "i"}});
  EXPECT_EQ(stored.value("data", json()), json::parse(R"({"data":"iVBORw0KGgo=","mimeType":"image/png"})"))
      << stored.dump();
  EXPECT_EQ(ask(client, {{"type", "transcript_image"}, {"sessionId", id}, {"imageRef", user_message + "/0"},
                         {"requestId", "t"}})
                .value("error", ""),
            "image " + user_message + "/0 not found");

  // Forking at the user's message gives a new chat under another id. An entry id the chat lacks is
  // refused, with that id in the text.
  const auto forked = ask(client, {{"type", "fork_session"}, {"sessionId", id}, {"entryId", user_message},
                                   {"requestId", "f"}});
  ASSERT_TRUE(forked.value("ok", false)) << forked.dump();
  EXPECT_TRUE(forked["data"].at("sessionId").is_string());
  EXPECT_NE(forked["data"].at("sessionId"), id);
  EXPECT_EQ(ask(client, {{"type", "fork_session"}, {"sessionId", id}, {"entryId", "nowhere"}, {"requestId", "n"}})
                .value("error", ""),
            "entry nowhere not found");
}

TEST_F(SocketWithDaemon, AnArchivedChatIsClosedAndStillAnswersItsStatsAndCommandsWithoutOpening) {
  const auto created = ask(client, {{"type", "create_session"}, {"cwd", relay.temp().path()}, {"requestId", "c"}});
  ASSERT_TRUE(created.value("ok", false)) << created.dump();
  const auto id = created["data"].at("sessionId").get<std::string>();
  const json prompt = {{"type", "prompt"}, {"sessionId", id}, {"message", "hi"}, {"requestId", "p"}};
  ASSERT_TRUE(client.send_text(prompt.dump()));
  // The stats below count the assistant's message, so the turn must be over before the chat is
  // archived.
  until_settled(id);

  const auto archived =
      ask(client, {{"type", "set_chat_state"}, {"sessionId", id}, {"archived", true}, {"requestId", "a"}});
  ASSERT_EQ(archived.value("data", json()), json::parse(R"({"archived":true})")) << archived.dump();
  // The reply to the archive command may come before the daemon has closed the chat, so this
  // polls.
  ASSERT_TRUE(test_support::eventually([&] { return !relay.state().sessions.rpc->is_running(id); }))
      << "the archive closes the chat in the daemon";

  // The data is compared whole, so an extra or missing field fails too. One prompt and one answer
  // make 1 + 1 = 2 messages, and the offline model reports no tokens and no cost.
  EXPECT_EQ(ask(client, {{"type", "get_session_stats"}, {"sessionId", id}, {"requestId", "s"}}).value("data", json()),
            json({{"sessionId", id}, {"userMessages", 1}, {"assistantMessages", 1}, {"totalMessages", 2},
                  {"tokens", {{"input", 0}, {"output", 0}, {"total", 0}}}, {"cost", 0}}));
  const json none = json::parse(R"({"commands":[]})");
  EXPECT_EQ(ask(client, {{"type", "get_commands"}, {"sessionId", id}, {"requestId", "k"}}).value("data", json()), none);
  EXPECT_EQ(
      ask(client, {{"type", "get_commands"}, {"cwd", relay.temp().path()}, {"requestId", "f"}}).value("data", json()),
      none);
  // Checked last, after the questions that could have reopened the chat.
  EXPECT_FALSE(relay.state().sessions.rpc->is_running(id)) << "asking opened nothing";
}

// The daemon words its refusal of an unknown chat so that the relay knows it: 404 on the transcript
// routes, and the same text for a command about that chat.
TEST_F(SocketWithDaemon, AChatTheDaemonDoesNotHoldIsNotFoundOnTheRoutesAndInCommands) {
  const base::http::HeaderField key{"authorization", "Bearer " + relay.state().access->token()};
  for (const auto* target : {"/api/sessions/nope", "/api/sessions/nope/messages"}) {
    const auto answer = test_support::http::fetch(relay.port(), "GET", target, {key});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, 404) << target;
    EXPECT_EQ(answer->body, "{\"error\":\"session not found\"}\n") << target;
  }
  for (const auto* kind : {"compact", "transcript_image"}) {
    const auto refused =
        ask(client, {{"type", kind}, {"sessionId", "nope"}, {"imageRef", "m/0"}, {"requestId", kind}});
    EXPECT_EQ(refused.value("error", ""), "session not found") << refused.dump();
  }
}

// The npm "ws" client run by Node 22, signed in as a page: cookie from the key, then a "ws" ticket.
json node_client(std::uint16_t port, const std::string& mode, const std::filesystem::path& cwd) {
  const auto node = test_support::node22();
  if (!node) return nullptr;
  const char* source = std::getenv("PELORIN_SOURCE_DIR");
  const auto script = std::filesystem::path(source ? source : ".") / "tests/node/relay_prompt_client.mjs";
  // The script's arguments are positional: mode, port, key, folder. The 60 s limit lies well above
  // the 10 s bound on dropping a silent client, so a drop somewhat too late is still reported with
  // its time.
  auto output = base::process::run(test_support::command(
      *node, {script.string(), mode, std::to_string(port), "master-key-0123456789", cwd.string()}),
      {.timeout = std::chrono::milliseconds(60'000)});
  // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
  EXPECT_TRUE(output && output->status.success()) << (output ? output->err : "node did not run");
  // Parsing without exceptions turns bad output into a discarded value, which is no object, so the
  // ASSERT on the prompt run reports it.
  return output ? json::parse(output->out, nullptr, false) : json();
}

TEST(SocketNodeClient, PromptsThroughTheNpmClientAndIsDroppedWhenItAnswersNoPing) {
  if (!test_support::node22()) GTEST_SKIP() << "no Node 22 or newer";
  test_support::ScopedVariable fast_stream{"PELORIN_AGENTD_STREAM_MS", "1"};
  socket_test::SocketOptions options;
  // With a ping every 100 ms and a timeout of 2000 ms, a client can leave many pings unanswered
  // before it is dropped.
  options.ping_interval = std::chrono::milliseconds(100);
  // Long enough that a loaded machine's Node still answers the pings in time while it prompts.
  options.idle_timeout = std::chrono::milliseconds(2000);
  SocketRelay relay(options);
  const auto seen = node_client(relay.port(), "prompt", relay.temp().path());
  ASSERT_TRUE(seen.is_object()) << seen.dump();
  EXPECT_EQ(seen["response"].value("ok", false), true) << seen.dump();
  EXPECT_EQ(seen["response"]["data"].value("success", false), true);
  EXPECT_GT(seen.value("events", 0), 0);
  EXPECT_GT(seen.value("deltas", 0), 0);

  // The silent client must be dropped at about the idle timeout: 1900 leaves 100 ms of slack under
  // 2000. The defaults differ so that a missing closedAfterMs fails both bounds: 0 is below 1900,
  // and 100000 is not below 10000.
  const auto silent = node_client(relay.port(), "silent", relay.temp().path());
  EXPECT_GE(silent.value("closedAfterMs", 0), 1900) << silent.dump();
  EXPECT_LT(silent.value("closedAfterMs", 100'000), 10'000);
}

}  // namespace
