/*
 * Checks how messages from agentd become typed records. Each JSON text goes through the real frame
 * decoder in frame_value, and the reader under test takes the decoded value. A hello is read
 * strictly and fails with a message, while the state and result readers give no value for an
 * unusable frame. A result then passes from read_result_frame to outcome_of, and an event from
 * read_event_frame to read_event. The last test looks at the calling side: what is noted from a
 * call's method and parameters.
 */
#include "pi/agentd/records.hpp"

#include <gtest/gtest.h>

#include <string>

#include "pi/agentd/frame.hpp"

namespace {

using pi::agentd::AgentdError;
using pi::agentd::AgentdHello;
using pi::agentd::StateFrame;

// A frame as the reader gets it: decoded from its text by the frame decoder.
nlohmann::json frame_value(std::string_view text) {
  pi::agentd::FrameDecoder decoder;
  // The header is made from the byte count of the text and must precede it, since the decoder
  // finds the end of a message by that length.
  const auto header = pi::agentd::frame_header(static_cast<std::uint32_t>(text.size()));
  std::vector<std::uint8_t> bytes(header.begin(), header.end());
  bytes.insert(bytes.end(), text.begin(), text.end());
  auto messages = decoder.feed(bytes);
  EXPECT_TRUE(messages.has_value() && messages->size() == 1) << text;
  // After a failed decode the test goes on with a JSON null, so front() is not called on an empty
  // list.
  return messages.has_value() && !messages->empty() ? messages->front() : nlohmann::json();
}

// Keeps just the message of a read error, which is the part the tests compare.
std::expected<AgentdHello, std::string> hello(std::string_view text) {
  auto read = core::read::from_value<AgentdHello>(frame_value(text));
  if (!read) return std::unexpected(read.error().message);
  return std::move(*read);
}

// Only "t", "protocol" and "agentd" are required; the others become empty, zero or false.
TEST(AgentdHello, FillsWhatTheDaemonLeftOut) {
  const auto read = hello(R"({"t":"hello","protocol":2,"agentd":"0.9.1"})");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->t, "hello");
  EXPECT_EQ(read->protocol, 2u);
  EXPECT_EQ(read->agentd, "0.9.1");
  EXPECT_EQ(read->build, "");
  EXPECT_EQ(read->pi, "");
  EXPECT_EQ(read->node, "");
  EXPECT_EQ(read->pid, 0);
  EXPECT_TRUE(read->open.empty());
  EXPECT_FALSE(read->busy);
}

// The second "protocol" replaces the first, so 5 is read and not 2. The unknown member "extra" is
// ignored.
TEST(AgentdHello, ReadsEveryMemberAndTakesTheLastOfARepeatedOne) {
  const auto read = hello(R"({"t":"hello","protocol":2,"agentd":"1.0","build":"ab","pi":"0.5","node":"v22.1.0",)"
                          R"("pid":4242,"open":["a","b"],"busy":true,"extra":{"x":[1]},"protocol":5})");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->protocol, 5u);
  EXPECT_EQ(read->build, "ab");
  EXPECT_EQ(read->pi, "0.5");
  EXPECT_EQ(read->node, "v22.1.0");
  EXPECT_EQ(read->pid, 4242);
  EXPECT_EQ(read->open, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(read->busy);
}

TEST(AgentdHello, RefusesMissingMembersAndWrongTypes) {
  struct Case {
    const char* text;
    const char* error_start;
  };
  // Absent and null differ: "build" may be left out, but a null there is refused. A whole number
  // must be written as one, so 2.0 fails, and 3000000000 is above 2147483647, the largest signed
  // 32-bit value.
  const Case cases[] = {
      {R"({"protocol":2,"agentd":"1"})", "missing field `t`"},
      {R"({"t":"hello","agentd":"1"})", "missing field `protocol`"},
      {R"({"t":"hello","protocol":2})", "missing field `agentd`"},
      {R"({"t":"hello","protocol":2,"agentd":"1","build":null})", "invalid type: null"},
      {R"({"t":"hello","protocol":-1,"agentd":"1"})", "invalid value: integer `-1`"},
      {R"({"t":"hello","protocol":2.0,"agentd":"1"})", "invalid type: floating point"},
      {R"({"t":"hello","protocol":2,"agentd":"1","pid":3000000000})", "invalid value: integer `3000000000`"},
      {R"({"t":"hello","protocol":2,"agentd":"1","open":["a",1]})", "invalid type: integer `1`"},
      {R"({"t":"hello","protocol":2,"agentd":"1","busy":"yes"})", "invalid type: string"},
      {R"("hello")", "invalid type: string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = hello(c.text);
    ASSERT_FALSE(read.has_value());
    // Searching backwards from position 0 can match only at the very start, so this compares a
    // prefix and leaves the rest of the wording open.
    EXPECT_EQ(read.error().rfind(c.error_start, 0), 0u) << read.error();
  }
}

// An error can be an object or an array of exactly two texts, code first. Anything else gives the
// whole fallback: a lone code "c" is not kept and combined with the fallback message.
TEST(AgentdError, ReadsObjectsAndPairsAndFallsBackForAnythingElse) {
  const AgentdError fallback{"internal", "invalid agentd error"};
  struct Case {
    const char* text;  // nullptr: the member is absent
    AgentdError expected;
  };
  const Case cases[] = {
      {R"({"code":"busy","message":"session is busy"})", {"busy", "session is busy"}},
      {R"({"code":"x","message":"y","detail":3})", {"x", "y"}},
      {R"(["not_found","no such session"])", {"not_found", "no such session"}},
      {R"(["only one"])", fallback},
      {R"(["a","b","c"])", fallback},
      {R"({"code":1,"message":"m"})", fallback},
      {R"({"message":"m"})", fallback},
      {R"({"code":"c"})", fallback},
      {R"("broken")", fallback},
      {"null", fallback},
      {nullptr, fallback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text == nullptr ? "absent" : c.text);
    if (c.text == nullptr) {
      // A null pointer stands for a missing member, while a JSON null arrives as a real value;
      // both lead to the fallback.
      EXPECT_EQ(pi::agentd::read_agentd_error(nullptr), c.expected);
    } else {
      const auto value = frame_value(c.text);
      EXPECT_EQ(pi::agentd::read_agentd_error(&value), c.expected);
    }
  }
}

TEST(StateFrame, ReadsValidFramesAndDropsInvalidOnes) {
  struct Expected {
    std::string topic;
    std::uint64_t seq;
    std::optional<nlohmann::json> snapshot;
    std::optional<std::vector<nlohmann::json>> ops;
    std::optional<std::string> session;
  };
  struct Case {
    const char* text;
    std::optional<Expected> expected;
  };
  // One operation, the array ["s",["a"],1]. With three parts it cannot be taken for an object
  // member, which nlohmann::json makes from pairs that start with text.
  const std::vector<nlohmann::json> one_op = {{"s", {"a"}, 1}};
  // A null snapshot or ops reads as absent, but a false snapshot is a value and is kept. Wrong
  // types are treated unequally: a session of 7 is dropped alone, whereas ops that are not an
  // array, a topic that is not text, or a sequence number of -1, 5.0 or "5" drop the whole frame.
  const Case cases[] = {
      {R"({"t":"state","topic":"directory","seq":4,"snapshot":{"sessions":[]}})",
       Expected{"directory", 4, nlohmann::json{{"sessions", nlohmann::json::array()}}, std::nullopt, std::nullopt}},
      {R"({"t":"state","topic":"directory","seq":5,"ops":[["s",["a"],1]],"other":true})",
       Expected{"directory", 5, std::nullopt, one_op, std::nullopt}},
      {R"({"t":"state","topic":"transcript:a","seq":1,"snapshot":null,"ops":null,"session":"a"})",
       Expected{"transcript:a", 1, std::nullopt, std::nullopt, "a"}},
      {R"({"t":"state","topic":"t","seq":0,"snapshot":false,"session":7})",
       Expected{"t", 0, nlohmann::json(false), std::nullopt, std::nullopt}},
      {R"({"t":"state","topic":"t"})", std::nullopt},
      {R"({"t":"state","topic":"t","seq":-1})", std::nullopt},
      {R"({"t":"state","topic":"t","seq":5.0})", std::nullopt},
      {R"({"t":"state","topic":"t","seq":"5"})", std::nullopt},
      {R"({"t":"state","topic":"t","seq":5,"ops":{}})", std::nullopt},
      {R"({"t":"state","topic":3,"seq":5})", std::nullopt},
      {R"({"topic":"t","seq":5})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = pi::agentd::read_state_frame(frame_value(c.text));
    ASSERT_EQ(read.has_value(), c.expected.has_value());
    // Both sides are empty here, so there are no fields to compare.
    if (!read) continue;
    EXPECT_EQ(read->t, "state");
    EXPECT_EQ(read->topic, c.expected->topic);
    EXPECT_EQ(read->seq, c.expected->seq);
    EXPECT_EQ(read->snapshot, c.expected->snapshot);
    EXPECT_EQ(read->ops, c.expected->ops);
    EXPECT_EQ(read->session, c.expected->session);
  }
}

// The id decides whether a frame can be matched to a call. Without a non-negative whole number
// there it is dropped; with one, even a broken result still gives that call an outcome.
TEST(ResultFrame, GivesTheCallItsValueOrErrorAndDropsFramesWithoutAUsableId) {
  using pi::agentd::AgentdResult;
  const AgentdError fallback{"internal", "invalid agentd error"};
  struct Case {
    const char* text;
    std::optional<std::uint64_t> id;  // none: the frame is dropped
    // Not compared when the frame is dropped, so those rows hold a null just to fill the place.
    AgentdResult outcome;
  };
  // Success needs "ok" to be the boolean true; "yes" counts as failure and the error is used. With
  // a true "ok" an error member is ignored, and a missing value becomes null. A failure without a
  // readable error gets the fallback. The id 0 is as good as any other.
  const Case cases[] = {
      {R"({"t":"result","id":3,"ok":true,"value":{"a":[1]}})", 3, nlohmann::json{{"a", {1}}}},
      {R"({"t":"result","id":0,"ok":true})", 0, nlohmann::json()},
      {R"({"t":"result","id":4,"ok":true,"value":null,"error":{"code":"busy","message":"m"}})", 4, nlohmann::json()},
      {R"({"t":"result","id":5,"ok":false,"error":{"code":"busy","message":"m"}})", 5,
       std::unexpected(AgentdError{"busy", "m"})},
      {R"({"t":"result","id":5,"ok":"yes","value":1,"error":["not_found","gone"]})", 5,
       std::unexpected(AgentdError{"not_found", "gone"})},
      {R"({"t":"result","id":6})", 6, std::unexpected(fallback)},
      {R"({"t":"result","id":6,"ok":false,"error":null})", 6, std::unexpected(fallback)},
      {R"({"t":"result","id":-1,"ok":true})", std::nullopt, nlohmann::json()},
      {R"({"t":"result","id":1.0,"ok":true})", std::nullopt, nlohmann::json()},
      {R"({"t":"result","id":"1","ok":true})", std::nullopt, nlohmann::json()},
      {R"({"t":"result","ok":true})", std::nullopt, nlohmann::json()},
      {R"(["result",1,true,2])", std::nullopt, nlohmann::json()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = pi::agentd::read_result_frame(frame_value(c.text));
    ASSERT_EQ(read.has_value(), c.id.has_value());
    if (!read) continue;
    EXPECT_EQ(read->id, *c.id);
    // The frame is moved into outcome_of, so the id has to be compared before this line.
    EXPECT_EQ(pi::agentd::outcome_of(std::move(*read)), c.outcome);
  }
}

// An event frame is read even when its session or event is odd: a session of 7 becomes none, and
// the event is passed on unchanged.
TEST(EventFrame, ReadsTextSessionsAndTheTypesOfObjectEvents) {
  struct Case {
    const char* text;
    std::optional<std::string> session;
    std::optional<std::string> type;
  };
  const Case cases[] = {
      {R"({"t":"event","session":"a","event":{"type":"session_opened","x":1}})", "a", "session_opened"},
      {R"({"t":"event","session":7,"event":{"type":3}})", std::nullopt, std::nullopt},
      {R"({"t":"event","event":{"kind":"session_closed"}})", std::nullopt, std::nullopt},
      {R"({"t":"event","session":"a","event":["session_closed"]})", "a", std::nullopt},
      {R"({"t":"event","session":"a"})", "a", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto value = frame_value(c.text);
    EXPECT_EQ(pi::agentd::frame_kind(value), "event");
    const auto read = pi::agentd::read_event_frame(value);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->session, c.session);
    // The default makes a missing event compare as JSON null, which is what the reader gives for
    // it.
    EXPECT_EQ(read->event, value.value("event", nlohmann::json()));
    // A type is found only in an object with a text "type"; an array that starts with a type name
    // has none.
    EXPECT_EQ(pi::agentd::read_event(read->event).type, c.type);
  }
}

// The kind is tested apart from the readers because it must cope with any JSON value, arrays and
// bare text included.
TEST(FrameKind, IsTheTextTOfAnObject) {
  struct Case {
    const char* text;
    std::optional<std::string> kind;
  };
  const Case cases[] = {
      {R"({"t":"state","topic":"x"})", "state"}, {R"({"t":5})", std::nullopt}, {R"({"kind":"result"})", std::nullopt},
      {R"(["result"])", std::nullopt},           {R"("result")", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(pi::agentd::frame_kind(frame_value(c.text)), c.kind);
  }
}

// The comparison is strict on both members: the text "true" or a hello frame with a true "ok" does
// not accept the secret. Extra members do no harm.
TEST(AuthAnswer, OnlyAnAuthFrameWithOkTrueAcceptsTheSecret) {
  struct Case {
    const char* text;
    bool accepted;
  };
  const Case cases[] = {
      {R"({"t":"auth","ok":true})", true},    {R"({"t":"auth","ok":true,"extra":1})", true},
      {R"({"t":"auth","ok":false})", false},  {R"({"t":"auth","ok":"true"})", false},
      {R"({"t":"auth"})", false},             {R"({"t":"hello","ok":true})", false},
      {R"({"ok":true})", false},              {R"(["auth",true])", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(pi::agentd::accepts_secret(frame_value(c.text)), c.accepted);
  }
}

TEST(CallSubject, NotesTextSessionIdsAndTheTopicsOfSubscribes) {
  using pi::agentd::CallSubject;
  struct Case {
    const char* method;
    nlohmann::json params;
    CallSubject expected;
  };
  // A topic is noted for "subscribe" alone: "unsubscribe" leaves none, and "session.prompt" with a
  // topic notes just its session "b". Ids and topics that are not text are left out, and
  // parameters in an array give neither.
  const Case cases[] = {
      {"session.open", {{"sessionId", "a"}}, {"a", std::nullopt}},
      {"session.open", {{"sessionId", 7}}, {std::nullopt, std::nullopt}},
      {"subscribe", {{"topic", "directory"}}, {std::nullopt, "directory"}},
      {"subscribe", {{"topic", 1}}, {std::nullopt, std::nullopt}},
      {"unsubscribe", {{"topic", "directory"}}, {std::nullopt, std::nullopt}},
      {"session.prompt", {{"sessionId", "b"}, {"topic", "x"}}, {"b", std::nullopt}},
      {"agentd.info", {{"value", nullptr}}, {std::nullopt, std::nullopt}},
      {"subscribe", nlohmann::json::array({"a", "directory"}), {std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    // The method alone would not tell the rows apart, since several share one.
    SCOPED_TRACE(std::string(c.method) + " " + c.params.dump());
    EXPECT_EQ(pi::agentd::call_subject(c.method, c.params), c.expected);
  }
}

}  // namespace
