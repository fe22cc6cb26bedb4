/*
 * Checks the wording that read errors use for the value found and for lists of expected names.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/read/input.hpp"

namespace {

using nlohmann::json;

TEST(ReadDescribe, NamesWhatWasFound) {
  struct Case {
    json value;
    const char* found;
  };
  // Whole floats keep their .0 so that they differ from integers. Control characters and quotes
  // are escaped, and an invalid UTF-8 byte becomes the replacement character.
  const std::vector<Case> cases = {
      {nullptr, "null"},
      {true, "boolean `true`"},
      {false, "boolean `false`"},
      {5u, "integer `5`"},
      {-5, "integer `-5`"},
      {1.5, "floating point `1.5`"},
      {2.0, "floating point `2.0`"},
      {1e21, "floating point `1e+21`"},
      {1e-7, "floating point `1e-07`"},
      {"a", "string \"a\""},
      {"say \"hi\"\\\n\t\x01 \xc3\xa9", "string \"say \\\"hi\\\"\\\\\\n\\t\\u0001 \xc3\xa9\""},
      {"bad \xff", "string \"bad \xef\xbf\xbd\""},
      {json::array({1}), "sequence"},
      {json::object(), "map"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.found);
    EXPECT_EQ(core::read::describe(c.value), c.found);
  }
}

TEST(ReadDescribe, ListsNames) {
  using Names = std::vector<std::string_view>;
  // The wording changes with the count: one name stands alone, two are joined by or, three become
  // a list.
  EXPECT_EQ(core::read::name_list(Names{"token"}), "`token`");
  EXPECT_EQ(core::read::name_list(Names{"a", "b"}), "`a` or `b`");
  EXPECT_EQ(core::read::name_list(Names{"a", "b", "c"}), "one of `a`, `b`, `c`");
}

}  // namespace
