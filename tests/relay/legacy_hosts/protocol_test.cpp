// The line protocol with a host of the previous version, over a real socket to a fake host: requests
// and their replies, the host's output lines, and the host's end.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/async/block_on.hpp"
#include "base/async/deadline.hpp"
#include "base/async/runtime.hpp"
#include "base/async/task.hpp"
#include "relay/legacy_hosts/hello.hpp"
#include "relay/legacy_hosts/host_output.hpp"
#include "relay/legacy_hosts/probe.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/relay/fake_legacy_host.hpp"
#include "tests/support/relay/recorded_events.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;
using nlohmann::json;
using relay::ApiError;
using relay::legacy_hosts::Agent;
using test_support::FakeLegacyHost;

namespace {

// Two failures are told apart. A line that is not one object with a string sessionId and an
// integer pid in range is something else; one with the right shape but an empty sessionId or a pid
// below 2 names no chat or Pi.
TEST(LegacyHello, NamesAChatAndItsPiOrSaysWhatIsWrong) {
  constexpr const char* kElse = "the host answered something else";
  constexpr const char* kNoChat = "the host's hello names no chat or Pi";
  struct Case {
    const char* line;
    const char* failure;  // nullptr: accepted
  };
  // The pid must fit a signed 32-bit integer: 2147483648 does not and counts as something else,
  // while -5 fits and fails only the later check of its value.
  const Case cases[] = {
      {R"({"sessionId":"chat","pid":4242})", nullptr},
      {R"(  {"pid":4242,"sessionId":"chat","version":"0.7.3","extra":{"a":[1]}}  )", nullptr},
      {R"({"sessionId":"chat","pid":1})", kNoChat},
      {R"({"sessionId":"chat","pid":0})", kNoChat},
      {R"({"sessionId":"chat","pid":-5})", kNoChat},
      {R"({"sessionId":"","pid":4242})", kNoChat},
      {"", kElse},
      {"hello", kElse},
      {R"({"sessionId":"chat"})", kElse},
      {R"({"pid":4242})", kElse},
      {R"({"sessionId":"chat","pid":4242} tail)", kElse},
      {R"({"sessionId":"chat","pid":2147483648})", kElse},
      {R"({"sessionId":"chat","pid":4242.0})", kElse},
      {R"({"sessionId":"chat","pid":"4242"})", kElse},
      {R"({"sessionId":7,"pid":4242})", kElse},
      {R"([{"sessionId":"chat","pid":4242}])", kElse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto hello = relay::legacy_hosts::read_hello(c.line);
    if (c.failure == nullptr) {
      ASSERT_TRUE(hello.has_value()) << hello.error();
      EXPECT_EQ(hello->session_id, "chat");
      EXPECT_EQ(hello->pid, 4242);
    } else {
      ASSERT_FALSE(hello.has_value());
      EXPECT_EQ(hello.error(), c.failure);
    }
  }
}

using Reply = std::expected<json, ApiError>;

// Runs an agent against a fake host on a socket in a temporary folder. A test calls connect first,
// since agent is null and no reader runs until then.
class LegacyProtocolTest : public ::testing::Test {
 protected:
  // The host's end ends the reader, which uses the events.
  ~LegacyProtocolTest() override {
    // The close must come before the join: the reader runs until its stream ends, so joining it
    // with the host still open would wait for good.
    host.close();
    // Without an agent connect never spawned the reader, so there is nothing to join.
    if (agent) run(reader.join());
  }

  // Connects to the host as the scan does, then reads the host's output as the watcher does.
  void connect(std::chrono::milliseconds request_limit) {
    auto probed = run(relay::legacy_hosts::probe(socket, {.request = request_limit}));
    ASSERT_TRUE(std::holds_alternative<relay::legacy_hosts::Live>(probed));
    auto& live = std::get<relay::legacy_hosts::Live>(probed);
    agent = live.agent;
    // The reader runs beside the test on the runtime. It shares the agent with the test, which is
    // how a reply it reads reaches the request waiting for it.
    reader = base::async::spawn(runtime.executor(),
                                relay::legacy_hosts::read_host_output(std::move(live.reader), agent, events.sink()));
  }
  template <class T>
  T run(asio::awaitable<T> task) {
    return base::async::block_on(runtime.executor(), std::move(task));
  }
  // Sends from a thread of its own because run blocks until the reply is there, and the test has
  // yet to write that reply. The command is captured by copy, so it outlives the caller's
  // argument.
  std::future<Reply> start_request(json command) {
    return std::async(std::launch::async, [this, command] { return run(agent->request(command)); });
  }
  // A line the test writes after everything else: once it is an event, every earlier line was handled.
  void write_then_settle(const std::string& lines) {
    // The lines passed in must end with a newline, or the settled line would become part of the
    // last one.
    host.write(lines + "o{\"type\":\"settled\"}\n");
    events.wait_for_type("settled");
  }

  // Declared first and so destroyed last, after the host, the agent and the reader's handle that
  // were made to work with it. The same order lets socket use dir, and host use socket.
  base::async::Runtime runtime{2};
  test_support::TempDir dir;
  std::filesystem::path socket = dir / "x.sock";
  test_support::RecordedEvents events;
  // The fake host answers get_state by itself, here with isStreaming false; for other commands the
  // test writes the reply.
  FakeLegacyHost host{socket, {.hello = FakeLegacyHost::hello("chat", 4242),
                               .state = [] { return FakeLegacyHost::state(false); }}};
  std::shared_ptr<Agent> agent;
  base::async::TaskHandle reader;
};

TEST_F(LegacyProtocolTest, RequestsCarryTheirOwnNumberedIdsAndGetTheirReplies) {
  connect(60s);
  const auto state = run(agent->request({{"type", "get_state"}}));
  ASSERT_TRUE(state.has_value()) << state.error().message;
  EXPECT_EQ((*state)["data"]["isStreaming"], false);
  EXPECT_EQ(host.wait_received(1)[0], R"({"id":"legacy-1","type":"get_state"})");

  struct Case {
    json reply_members;
    Reply expected;
  };
  // Only the JSON value true counts as success: a missing member or the string "true" is a
  // rejection. An empty error text is kept as it is, and the stock message stands in only when
  // there is none. The json{} of the first row merely marks success; the reply itself is compared
  // below.
  const Case cases[] = {
      {{{"success", true}, {"data", {{"levels", {"low"}}}}}, json{}},
      {{{"success", false}, {"error", "nope"}}, std::unexpected(ApiError{400, "nope"})},
      {{{"success", false}, {"error", ""}}, std::unexpected(ApiError{400, ""})},
      {{{"success", false}}, std::unexpected(ApiError{400, "Pi rejected the command"})},
      {{{"data", {}}}, std::unexpected(ApiError{400, "Pi rejected the command"})},
      {{{"success", "true"}}, std::unexpected(ApiError{400, "Pi rejected the command"})},
  };
  // The get_state above was the first request, so the first row expects legacy-2 and waits for two
  // received lines.
  std::size_t sent = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply_members.dump());
    auto reply = start_request({{"id", "mine"}, {"type", "abort"}});
    const std::string id = "legacy-" + std::to_string(++sent);
    // Waiting for the line ensures the request is out before its reply is written. The caller's
    // "mine" has been replaced by the numbered id.
    EXPECT_EQ(host.wait_received(sent).back(), R"({"id":")" + id + R"(","type":"abort"})");
    json answer = c.reply_members;
    answer["type"] = "response";
    answer["id"] = id;
    host.write("o" + answer.dump() + "\n");
    const auto got = reply.get();
    if (c.expected) {
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_EQ(*got, answer);  // the whole reply goes back
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
  EXPECT_TRUE(events.all().empty());  // replies that found their waiter are no events
}

// The request stops waiting after 100ms, so the reply to legacy-1 finds no waiter and is passed on
// under the chat's session id instead of being lost.
TEST_F(LegacyProtocolTest, AReplyTooLateIsAnEventOfTheChat) {
  connect(100ms);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run(agent->request({{"type", "abort"}})),
            Reply(std::unexpected(ApiError{500, "the previous version's agent did not answer"})));
  // Only the lower bound is checked, so a slow machine cannot fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
  const json late{{"id", "legacy-1"}, {"success", true}, {"type", "response"}};
  write_then_settle("o" + late.dump() + "\n");
  ASSERT_GE(events.all().size(), 1u);
  EXPECT_EQ(events.all()[0], (test_support::RecordedEvents::Event{"chat", late}));
}

TEST_F(LegacyProtocolTest, TheHostsExitFailsEveryWaitingRequestAtOnce) {
  connect(60s);
  auto first = start_request({{"type", "abort"}});
  auto second = start_request({{"type", "get_available_thinking_levels"}});
  // Both requests must have reached the host before the exit line, or one of them might start
  // after it and not be a waiting request at all.
  host.wait_received(2);
  // The tag x reports the host's exit. With a limit of 60s, it is this line and not the limit that
  // ends both requests.
  host.write("x\n");
  const Reply stopped = std::unexpected(ApiError{500, "the previous version's agent stopped"});
  EXPECT_EQ(first.get(), stopped);
  EXPECT_EQ(second.get(), stopped);
  run(reader.join());
  EXPECT_EQ(run(agent->request({{"type", "abort"}})), stopped);  // the reader is gone: no wait for the limit
}

// Lines tagged o become events if they hold a JSON object; arrays, numbers and cut-off JSON are
// dropped. Lines tagged e are trimmed and become relay_stderr events unless nothing is left. Empty
// lines and other tags are dropped without stopping the reader.
TEST_F(LegacyProtocolTest, OutputLinesBecomeTheChatsEventsOrAreDropped) {
  connect(60s);
  const json unmatched{{"id", "legacy-99"}, {"success", true}, {"type", "response"}};
  write_then_settle(
      "o[1,2]\n"
      "o5\n"
      "o{\"type\":\n"
      "o" + unmatched.dump() + "\n"
      "o  {\"type\":\"agent_end\"}  \r\n"
      "e  oops  \n"
      "e   \t \n"
      "e\xff" "ok\n"
      "\n"
      "\r\n"
      "z{\"type\":\"other tag\"}\n");
  // The bytes EF BF BD are the UTF-8 form of U+FFFD, which replaces the invalid byte ff in the
  // host's error line.
  const std::vector<test_support::RecordedEvents::Event> expected = {
      {"chat", unmatched},
      {"chat", {{"type", "agent_end"}}},
      {"chat", {{"message", "oops"}, {"type", "relay_stderr"}}},
      {"chat", {{"message", "\xEF\xBF\xBDok"}, {"type", "relay_stderr"}}},
      {"chat", {{"type", "settled"}}},
  };
  EXPECT_EQ(events.all(), expected);
  // The end of the turn woke the one who waits for it.
  EXPECT_TRUE(run(base::async::with_deadline(agent->ended.notified(), std::chrono::steady_clock::now() + 5s)));
}

// The end of the stream ends the reader however the last line ends; a last line without its newline is
// read as a line. The first row is a fuzzer's find, kept as it was: the reader read again past the end
// of the stream and never ended.
TEST(LegacyHostEnd, TheStreamsEndEndsTheReaderAfterAPartialLastLine) {
  const std::string hello = "{\"sessionId\":\"s-1\",\"pid\":4242}\n";
  struct Case {
    std::string stream;
    std::vector<test_support::RecordedEvents::Event> events;
  };
  // The tag q is unknown, so the first two rows give no events and test only that the reader ends.
  // In the last row the spaces and the carriage return are trimmed, leaving "partial".
  const Case cases[] = {
      {hello + "q\nq", {}},
      {hello + "q\nq\n", {}},
      {hello, {}},
      {hello + "o{\"type\":\"last\"}", {{"s-1", {{"type", "last"}}}}},
      {hello + "e  partial  \r", {{"s-1", {{"message", "partial"}, {"type", "relay_stderr"}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stream);
    base::async::Runtime runtime{2};
    test_support::TempDir dir;
    test_support::RecordedEvents events;
    FakeLegacyHost host{dir / "x.sock", {.hello = c.stream, .state = {}}};
    // The lines to be read stand right behind the hello, so the reader has to be handed on as
    // probe left it, with anything it has already taken in.
    auto probed = base::async::block_on(runtime.executor(), relay::legacy_hosts::probe(dir / "x.sock", {}));
    ASSERT_TRUE(std::holds_alternative<relay::legacy_hosts::Live>(probed));
    auto& live = std::get<relay::legacy_hosts::Live>(probed);
    auto reader = base::async::spawn(
        runtime.executor(), relay::legacy_hosts::read_host_output(std::move(live.reader), live.agent, events.sink()));
    host.close();
    // A guard for a broken reader only: the end of the stream ends a sound one at once.
    EXPECT_TRUE(base::async::block_on(runtime.executor(),
                                      base::async::with_deadline(reader.join(), std::chrono::steady_clock::now() + 20s)));
    EXPECT_EQ(events.all(), c.events);
    // If the deadline passed, the reader may still be running with a sink into events. Aborting
    // and joining it ends that before this row's objects are destroyed.
    reader.abort();
    base::async::block_on(runtime.executor(), reader.join());
  }
}

// A value that cannot be written as JSON fails alone: the connection stays usable, and the next
// line is the first the host receives. After the host closes, the write itself fails, and the
// system's error 32 comes back as a 500.
TEST_F(LegacyProtocolTest, ALineThatCannotBeWrittenIsAFailure) {
  connect(60s);
  const auto unwritable = run(agent->send_line(json{{"text", "\xff"}}));
  ASSERT_FALSE(unwritable.has_value());
  EXPECT_EQ(unwritable.error().status, 500);
  EXPECT_NE(unwritable.error().message.find("invalid UTF-8"), std::string::npos) << unwritable.error().message;

  EXPECT_TRUE(run(agent->send_line(json{{"type", "extension_ui_response"}})).has_value());
  EXPECT_EQ(host.wait_received(1)[0], R"({"type":"extension_ui_response"})");  // sent without an id
  host.close();
  EXPECT_EQ(run(agent->send_line(json{{"type", "abort"}})),
            (std::expected<void, ApiError>(std::unexpected(ApiError{500, "Broken pipe (os error 32)"}))));
}

}  // namespace
