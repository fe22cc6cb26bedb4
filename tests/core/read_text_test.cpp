/*
 * Runs JSON text through core::read::from_text and pins what comes back: the exact message with
 * line and column for broken syntax, the bytes of decoded strings, and the kind a number lands in.
 * The syntax and damage tests go through outcome, which folds value and error into one string,
 * while the other two need the value itself and read the result directly. The first three tests
 * walk tables of cases and add the input to the failure trace.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/read.hpp"
#include "tests/support/core/damaged_text.hpp"

namespace {

using nlohmann::json;

// Gives "ok" for a value of whatever kind, otherwise the error message alone. No message in the
// table below equals "ok", so a text that reads by mistake shows up as a plain mismatch.
std::string outcome(std::string_view text) {
  auto value = core::read::from_text<json>(text);
  return value ? "ok" : value.error().message;
}

// Columns count from 1. Input that ends too early reports how much was read, so empty text gives
// column 0, two spaces give column 2 and {"a":1, gives column 7.
TEST(ReadText, ReportsSyntaxErrorsWithTheirPlace) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  ", "EOF while parsing a value at line 1 column 2"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {R"("ab)", "EOF while parsing a string at line 1 column 3"},
      {R"("ab\)", "EOF while parsing a string at line 1 column 4"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {R"({"a":1,2:3})", "key must be a string at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"[1,,2]", "expected value at line 1 column 4"},
      {"[\n  1,\n  x]", "expected value at line 3 column 3"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "invalid literal at line 1 column 4"},
      {"True", "expected value at line 1 column 1"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"+1", "expected value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {".5", "expected value at line 1 column 1"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"[1e309]", "number out of range at line 1 column 6"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12G4")", "invalid escape at line 1 column 6"},
      {R"("\ud800")", "invalid unicode code point at line 1 column 7"},
      {R"("\ud800x")", "invalid unicode code point at line 1 column 7"},
      {R"("\udc00")", "invalid unicode code point at line 1 column 7"},
      {R"("\ud800\u0041")", "invalid unicode code point at line 1 column 13"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xc3\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 2"},        // overlong
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},    // an encoded surrogate
      {"\"\xf4\x90\x80\x80\"", "invalid unicode code point at line 1 column 2"},  // above U+10FFFF
      {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(outcome(c.text), c.message);
  }
}

TEST(ReadText, DecodesStrings) {
  struct Case {
    std::string text;
    std::string value;
  };
  // Escapes come out as UTF-8, and a surrogate pair becomes one four-byte character, not two. The
  // value with the zero byte is built with an explicit length of 3, as a plain literal would end
  // after the "a".
  const std::vector<Case> cases = {
      {R"("plain")", "plain"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xc3\xa9\xe2\x82\xac"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {"\"\xf0\x9f\x98\x80 \xe2\x82\xac\"", "\xf0\x9f\x98\x80 \xe2\x82\xac"},
      {R"("a\u0000b")", std::string("a\0b", 3)},
      {"\"\x7f\"", "\x7f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto value = core::read::from_text<std::string>(c.text);
    // Ends the test before the dereference below, which needs a value.
    ASSERT_TRUE(value) << value.error().message;
    EXPECT_EQ(*value, c.value);
  }
}

TEST(ReadText, KeepsTheKindANumberWasWrittenIn) {
  struct Case {
    const char* text;
    json::value_t kind;
    const char* dumped;
  };
  // Whole numbers without a sign are unsigned, and those with a minus are signed, even -0. Above
  // 2^64-1 or below -2^63 they become doubles instead of errors. A fraction or exponent makes a
  // double even when the value is whole, so 1e2 dumps as 100.0. Underflow gives 0.0, unlike
  // overflow, which the syntax table refuses.
  const Case cases[] = {
      {"0", json::value_t::number_unsigned, "0"},
      {"5", json::value_t::number_unsigned, "5"},
      {"18446744073709551615", json::value_t::number_unsigned, "18446744073709551615"},
      {"18446744073709551616", json::value_t::number_float, "1.8446744073709552e+19"},
      {"-5", json::value_t::number_integer, "-5"},
      {"-0", json::value_t::number_integer, "0"},
      {"-9223372036854775808", json::value_t::number_integer, "-9223372036854775808"},
      {"-9223372036854775809", json::value_t::number_float, "-9.223372036854776e+18"},
      {"1.0", json::value_t::number_float, "1.0"},
      {"1e2", json::value_t::number_float, "100.0"},
      {"-1.5E-3", json::value_t::number_float, "-0.0015"},
      {"1e-400", json::value_t::number_float, "0.0"},
      {"1.7976931348623157e308", json::value_t::number_float, "1.7976931348623157e+308"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto value = core::read::from_text<json>(c.text);
    ASSERT_TRUE(value) << value.error().message;
    // The kind needs its own check, because 0 and -0 both dump as 0.
    EXPECT_EQ(value->type(), c.kind);
    EXPECT_EQ(value->dump(), c.dumped);
  }
}

// Every cut and every single-byte change of a document must give a value or an error, never a crash.
TEST(ReadText, SurvivesDamagedInput) {
  const std::string document =
      R"({"a":[1,-2.5e3,"x\u00e9\ud83d\ude00",{"b":null,"c":[true,false]}],"d":{"e":"\n"},"f":[[[]]]})";
  // A damaged copy may still be valid JSON, so either result is accepted and dropped.
  for (const std::string& damaged : test_support::damaged_copies(document)) (void)outcome(damaged);
  // The intact text must read, or the copies above would stem from input that was already refused.
  EXPECT_EQ(outcome(document), "ok");
}

}  // namespace
