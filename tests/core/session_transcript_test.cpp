/*
 * Pins how a transcript, made of a session summary and a list of messages, is read, and how its
 * messages are written back. Both message tables go through rewritten, which wraps one message in
 * a transcript, reads that and returns either the message's text or an error string. Written text
 * keeps declaration order, whereas messages turned into values have sorted keys. The content of a
 * message is held as compact JSON text in between.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/session/transcript.hpp"

namespace {

using core::session::SessionMessage;
using core::session::SessionTranscript;
using nlohmann::json;

// Complete enough to read, so a failure in the message tables comes from the message. It is kept
// as text because it is both parsed and spliced into larger documents.
const char* kSession =
    R"({"id":"s1","cwd":"/w","projectName":"w","projectPath":"/w","projectHidden":false,"name":"chat",)"
    R"("preview":"hi","updatedAt":"2026-01-02T03:04:05Z","updatedUnixMs":5,"messageCount":1,"hasImages":false,)"
    R"("status":"idle","managed":true,"pinned":false,"archived":false})";

// The inner braces make a list of one message. An array message with exactly two elements, the
// first a string, must not be passed here, since nlohmann would then take the braces for an
// object.
json transcript_with(const json& message) { return {{"session", json::parse(kSession)}, {"messages", {message}}}; }

// Reads one message from a parsed value and writes it back as text.
std::string rewritten(const json& message) {
  const auto transcript = SessionTranscript::deserialize(transcript_with(message));
  // The prefix keeps a failed read apart from written text, which starts with a brace.
  if (!transcript) return "error: " + transcript.error().message;
  return core::session::to_text(transcript->messages.at(0));
}

TEST(SessionTranscript, MessagesAreWrittenBackAsTheyWereRead) {
  struct Case {
    json message;
    std::string text;
  };
  // Empty strings, false and a null duration are left out, but a duration of 0 is written, so 0
  // and absent stay distinct. Null content is written too. Members given in another order come
  // back in declaration order and the unknown one is dropped. An array is read by position and may
  // stop after the four required members, id, role, timestamp and content.
  const std::vector<Case> cases = {
      {{{"id", "m"}, {"role", "user"}, {"timestamp", "t"}, {"content", nullptr}},
       R"({"id":"m","role":"user","timestamp":"t","content":null})"},
      {{{"id", "m"}, {"role", "assistant"}, {"timestamp", "t"}, {"content", json::parse(R"({"z":1,"a":[1.0,{"d":"x","c":-2}]})")}},
       R"({"id":"m","role":"assistant","timestamp":"t","content":{"a":[1.0,{"c":-2,"d":"x"}],"z":1}})"},
      {{{"id", "m"}, {"role", "tool"}, {"timestamp", "t"}, {"content", "ok"}, {"durationMs", 0}},
       R"({"id":"m","role":"tool","timestamp":"t","content":"ok","durationMs":0})"},
      {{{"id", "m"}, {"role", "tool"}, {"timestamp", "t"}, {"content", "ok"}, {"durationMs", nullptr}},
       R"({"id":"m","role":"tool","timestamp":"t","content":"ok"})"},
      {{{"id", "m"}, {"role", "tool"}, {"timestamp", "t"}, {"content", "ok"}, {"isError", false}, {"error", ""}, {"model", ""}},
       R"({"id":"m","role":"tool","timestamp":"t","content":"ok"})"},
      {{{"customType", "note"}, {"durationMs", 12}, {"isError", true}, {"toolName", "bash"}, {"toolCallId", "c1"},
        {"error", "boom"}, {"stopReason", "stop"}, {"model", "m1"}, {"provider", "p"}, {"content", json::array()},
        {"timestamp", "t"}, {"role", "toolResult"}, {"id", "m"}, {"extra", 1}},
       R"({"id":"m","role":"toolResult","timestamp":"t","content":[],"provider":"p","model":"m1","stopReason":"stop",)"
       R"("error":"boom","toolCallId":"c1","toolName":"bash","isError":true,"durationMs":12,"customType":"note"})"},
      {json::array({"m", "user", "t", "hi", "p", "", "", "", "", "", false, nullptr, ""}),
       R"({"id":"m","role":"user","timestamp":"t","content":"hi","provider":"p"})"},
      {json::array({"m", "user", "t", "hi"}), R"({"id":"m","role":"user","timestamp":"t","content":"hi"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.dump());
    EXPECT_EQ(rewritten(c.message), c.text);
  }
}

TEST(SessionTranscript, OneBadMessageFailsTheWholeTranscript) {
  struct Case {
    json message;
    std::string error;
  };
  // A negative duration is an invalid value, since it is an integer out of range, but 1.5 is an
  // invalid type. The array of three stops before the required content, and its message names the
  // full count of 13.
  const std::vector<Case> cases = {
      {{{"id", "m"}, {"role", "user"}, {"timestamp", "t"}}, "missing field `content`"},
      {{{"content", 1}}, "missing field `id`"},
      {{{"id", "m"}, {"role", "user"}, {"timestamp", 5}, {"content", 1}}, "invalid type: integer `5`, expected a string"},
      {{{"id", "m"}, {"role", "user"}, {"timestamp", "t"}, {"content", 1}, {"durationMs", -1}},
       "invalid value: integer `-1`, expected u64"},
      {{{"id", "m"}, {"role", "user"}, {"timestamp", "t"}, {"content", 1}, {"durationMs", 1.5}},
       "invalid type: floating point `1.5`, expected u64"},
      {json::array({"m", "user", "t"}), "invalid length 3, expected struct SessionMessage with 13 elements"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.dump());
    EXPECT_EQ(rewritten(c.message), "error: " + c.error);
  }
  EXPECT_EQ(SessionTranscript::deserialize({{"messages", json::array()}}).error().message, "missing field `session`");
  EXPECT_EQ(SessionTranscript::deserialize({{"session", json::parse(kSession)}}).error().message,
            "missing field `messages`");
  // A transcript may be an array as well, with the session first and the messages second.
  EXPECT_TRUE(SessionTranscript::deserialize({json::parse(kSession), json::array()}));
}

TEST(SessionTranscript, ReadsFromTextWithContentInSortedCompactForm) {
  // The messages come before the session here, so reading doesn't depend on member order.
  const std::string text = std::string(R"({"messages":[{"id":"m","role":"user","timestamp":"t",)") +
                           R"("content": { "b" : 1 , "a" : [ 1e2, "\u00e9" ] } }],"session":)" + kSession + "}";
  const auto transcript = core::read::from_text<SessionTranscript>(text);
  ASSERT_TRUE(transcript) << transcript.error().message;
  // Blanks are gone, a comes before b, 1e2 has become 100.0 and the escape has become the two
  // bytes of its UTF-8 form.
  EXPECT_EQ(transcript->messages.at(0).content, "{\"a\":[100.0,\"\xc3\xa9\"],\"b\":1}");
  EXPECT_EQ(transcript->session.id, "s1");

  // The second session holds 1, which couldn't be read as a summary, but the repeated key is
  // reported before that value matters.
  const std::string repeated = std::string(R"({"session":)") + kSession + R"(,"messages":[],"session":1})";
  // The text ends in a closing quote, a colon, 1 and a brace. The brace is at column size, so size
  // - 3 is the quote that closes the repeated key.
  EXPECT_EQ(core::read::from_text<SessionTranscript>(repeated).error().message,
            "duplicate field `session` at line 1 column " + std::to_string(repeated.size() - 3));
}

TEST(SessionTranscript, MessagesAsValuesAreSortedByKey) {
  SessionMessage message;
  message.id = "m";
  message.role = "assistant";
  message.timestamp = "t";
  // Must be valid JSON text, because it is expected back as a nested object and not as a quoted
  // string.
  message.content = R"({"a":[1.0,2],"b":{"c":null}})";
  message.tool_name = "bash";
  message.is_error = true;
  // Zero is a set duration, so it appears in the output below, while the strings left empty don't.
  message.duration_ms = 0;
  message.custom_type = "x";
  const json value = core::session::to_value(std::vector<SessionMessage>{message});
  EXPECT_EQ(value.dump(),
            R"([{"content":{"a":[1.0,2],"b":{"c":null}},"customType":"x","durationMs":0,"id":"m","isError":true,)"
            R"("role":"assistant","timestamp":"t","toolName":"bash"}])");
  // The number kind must survive the way from text to value: 1.0 may not turn into the integer 1.
  EXPECT_TRUE(value[0]["content"]["a"][0].is_number_float());
  // A list is the text of its messages joined by commas, so each keeps declaration order, unlike
  // the sorted value above.
  EXPECT_EQ(core::session::to_text(std::vector<SessionMessage>{message, message}),
            "[" + core::session::to_text(message) + "," + core::session::to_text(message) + "]");
}

}  // namespace
