// The request and answer texts that travel between the caller and the helper.
#include <gtest/gtest.h>

#include "mac/keychain/answer.hpp"
#include "mac/keychain/request.hpp"

namespace mac::keychain {
namespace {

// Whole texts are compared, so the order of the members and the absence of spaces are pinned along
// with the escapes.
TEST(KeychainWire, RequestsAreWrittenCompactWithTheirEscapes) {
  // A read drops the value it was given, so "ignored" must not show up in the text.
  EXPECT_EQ(encode(Request{Operation::read, "a", "ignored", {}}), R"({"operation":"read","account":"a"})");
  EXPECT_EQ(encode(Request{Operation::remove, "peer:1", {}, {}}), R"({"operation":"remove","account":"peer:1"})");
  // Quote, backslash and controls are escaped (lower-case hex for the rest); the slash, 0x7F and
  // UTF-8 characters stay as they are.
  EXPECT_EQ(encode(Request{Operation::write, "k", "\"\\\n\x01\b\t\f\r\x1f\x7f\xc3\xa9/", {}}),
            "{\"operation\":\"write\",\"account\":\"k\",\"value\":"
            "\"\\\"\\\\\\n\\u0001\\b\\t\\f\\r\\u001f\x7f\xc3\xa9/\"}");
  // A read of many writes its list in place of the single account, and an empty list is still
  // written as [], because the parser refuses a read_many without accounts.
  EXPECT_EQ(encode(Request{Operation::read_many, "ignored", {}, {"a", "b\""}}),
            R"({"operation":"read_many","accounts":["a","b\""]})");
  EXPECT_EQ(encode(Request{Operation::read_many, {}, {}, {}}), R"({"operation":"read_many","accounts":[]})");
}

TEST(KeychainWire, TheHelperReadsOnlyWellFormedRequests) {
  struct Case {
    const char* text;
    // nullopt means the text must be refused as a whole.
    std::optional<Request> request;
  };
  // Members may come in any order and whitespace may follow the object, but a second value or a
  // stray x after it is refused, as is a repeated account. Types count only for members the
  // operation uses: "value":5 is harmless in a remove, while "value":1 sinks a write. In a
  // read_many, account and value are skipped and stay empty in the result.
  const Case cases[] = {
      {R"({"operation":"read","account":"a"})", Request{Operation::read, "a", {}, {}}},
      {"{\"operation\":\"read\",\"account\":\"a\"}\n \t\r", Request{Operation::read, "a", {}, {}}},
      {R"({"account":"a","value":"v","operation":"write"})", Request{Operation::write, "a", "v", {}}},
      {R"({"operation":"write","account":"a\u00e9","value":"\"\\\n\u0001"})",
       Request{Operation::write, "a\xc3\xa9", "\"\\\n\x01", {}}},
      // What the operation does not use is ignored, whatever it is.
      {R"({"operation":"remove","account":"a","value":5,"other":[1]})", Request{Operation::remove, "a", {}, {}}},
      {"{\"operation\":\"read\",\"account\":\"a\"}x", std::nullopt},
      {"{\"operation\":\"read\",\"account\":\"a\"}{}", std::nullopt},
      {R"({"operation":"list","account":"a"})", std::nullopt},
      {R"({"operation":"read","account":5})", std::nullopt},
      {R"({"operation":"read"})", std::nullopt},
      {R"({"operation":"read","account":"a","account":"b"})", std::nullopt},
      {R"({"operation":"write","account":"a"})", std::nullopt},
      {R"({"operation":"write","account":"a","value":null})", std::nullopt},
      {R"({"operation":"write","account":"a","value":1})", std::nullopt},
      {R"({"operation":"read_many","accounts":["a","b"],"account":"x","value":1})",
       Request{Operation::read_many, {}, {}, {"a", "b"}}},
      {R"({"operation":"read_many","accounts":[]})", Request{Operation::read_many, {}, {}, {}}},
      {R"({"operation":"read_many","account":"a"})", std::nullopt},
      {R"({"operation":"read_many","accounts":"a"})", std::nullopt},
      {R"({"operation":"read_many","accounts":["a",1]})", std::nullopt},
      {R"({"operation":"read","accounts":["a"]})", std::nullopt},
      {R"(["read","a"])", std::nullopt},
      {R"({"operation":"read","account":"a")", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Comparing whole requests also checks that members which were ignored left their fields
    // empty.
    EXPECT_EQ(parse_request(c.text), c.request);
  }
}

// An Answer has three shapes: no text, a text, or an error. The first two share the member Ok, as
// null or a string, so an empty text and no text remain distinct.
TEST(KeychainWire, AnswersAreOneMemberOkOrErr) {
  EXPECT_EQ(encode(Answer(std::nullopt)), R"({"Ok":null})");
  EXPECT_EQ(encode(Answer(std::string("a\"\n"))), R"({"Ok":"a\"\n"})");
  EXPECT_EQ(encode(Answer(std::unexpected(std::string("no")))), R"({"Err":"no"})");

  struct Case {
    const char* text;
    // There are two kinds of nothing here: Answer(std::nullopt) is a valid answer without a text,
    // while a bare std::nullopt means the text was not an answer at all.
    std::optional<Answer> answer;
  };
  // Whitespace is allowed on both sides of the object. Inside it there must be exactly one member:
  // Ok with a string or null, or Err with a string. That is why an empty object, Ok beside Err,
  // and a null Err are all refused.
  const Case cases[] = {
      {R"({"Ok":null})", Answer(std::nullopt)},
      {" \n{\"Ok\":\"v\\u0001\"}\r\n", Answer(std::string("v\x01"))},
      {R"({"Err":"it failed"})", Answer(std::unexpected(std::string("it failed")))},
      {R"({"Ok":5})", std::nullopt},
      {R"({"Err":null})", std::nullopt},
      {R"({"Other":"x"})", std::nullopt},
      {R"({"Ok":null,"Err":"x"})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"Ok":null)", std::nullopt},
      {R"({"Ok":null}x)", std::nullopt},
      {R"("Ok")", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decode_answer(c.text), c.answer);
  }
}

}  // namespace
}  // namespace mac::keychain
