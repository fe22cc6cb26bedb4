// Outside JSON text is parsed with a bound on nesting, counted before any value is built.
#include "base/json/parse.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "tests/support/base/nested_json.hpp"

namespace {

using nlohmann::json;
using test_support::nested_arrays;

// Folds both results into one string, so that a table row can expect either the dumped value or
// the error message.
std::string outcome(const std::string& text) {
  const auto parsed = base::json::parse(text);
  return parsed ? parsed->dump() : parsed.error().message;
}

TEST(JsonParse, RefusesNestingPastTheBoundWhereItGoesTooDeep) {
  struct Case {
    const char* name;
    std::string text;
    std::string outcome;
  };
  const std::string at_bound = nested_arrays(base::json::kDepthLimit);
  // The 126 arrays leave room for one more level, so the outer brace at column 127 is accepted and
  // the inner one, five characters on, is level 128 at column 132.
  const std::string objects = std::string(126, '[') + R"({"a":{"b":1}})" + std::string(126, ']');
  // The escaped quotation mark keeps the string open, so the 130 brackets after it are text and
  // the real depth is 1.
  const std::string quoted = R"(["\")" + std::string(130, '[') + R"("])";
  std::string flat = "[0";
  for (int element = 1; element < 100'000; ++element) flat += ",0";
  flat += "]";
  // 127 open levels pass and the next one is refused at its own column. After the escaped
  // backslash, six characters and one level come first, so the 127th bracket behind them is level
  // 128 at column 133.
  const Case cases[] = {
      {"at the bound", at_bound, at_bound},
      {"one level more", nested_arrays(128), "recursion limit exceeded at line 1 column 128"},
      {"objects count as arrays do", objects, "recursion limit exceeded at line 1 column 132"},
      {"far deeper", nested_arrays(), "recursion limit exceeded at line 1 column 128"},
      {"unclosed and deep", std::string(200, '{'), "recursion limit exceeded at line 1 column 128"},
      {"on a later line", "{\n \"a\":\n  " + nested_arrays(127) + "}", "recursion limit exceeded at line 3 column 129"},
      {"brackets inside strings", "[\"" + std::string(300, '[') + "\"]", "[\"" + std::string(300, '[') + "\"]"},
      {"after an escaped quotation mark", quoted, quoted},
      {"after an escaped backslash", R"(["\\",)" + nested_arrays(127) + "]",
       "recursion limit exceeded at line 1 column 133"},
      {"closed levels free their room", "[" + nested_arrays(126) + "," + nested_arrays(126) + "]",
       "[" + nested_arrays(126) + "," + nested_arrays(126) + "]"},
      {"a long flat list", flat, flat},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(c.text), c.outcome);
  }
}

TEST(JsonParse, ReadsAsNlohmannReadsAndGivesItsMessage) {
  EXPECT_EQ(base::json::parse(" {\"b\":[1,2.5,\"x\"],\"a\":null}\n").value(), json::parse(R"({"a":null,"b":[1,2.5,"x"]})"));
  // Nothing at all, an unclosed object, a trailing comma, a second value, a byte that is not UTF-8
  // and a word cut short.
  for (const std::string text : {"", "{", "[1,]", "{} {}", "\"\xff\"", "nul"}) {
    SCOPED_TRACE(text);
    const auto parsed = base::json::parse(text);
    ASSERT_FALSE(parsed.has_value());
    try {
      const auto accepted = json::parse(text);
      ADD_FAILURE() << "nlohmann accepts it: " << accepted.dump();
    } catch (const json::exception& error) {
      EXPECT_EQ(parsed.error().message, error.what());
    }
  }
}

}  // namespace
