#include "base/text/lowercase.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Lowercase, FollowsTheUnicodeCaseMappings) {
  struct Case {
    std::string text;
    std::string lowered;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"Mac Studio 2", "mac studio 2"},
      {"\u00c9mile", "\u00e9mile"},
      {"\u041f\u0420\u0418\u0412\u0415\u0422", "\u043f\u0440\u0438\u0432\u0435\u0442"},
      {"\u0391\u0392\u0393", "\u03b1\u03b2\u03b3"},
      {"stra\u00dfe \u00e9", "stra\u00dfe \u00e9"},  // nothing to lower stays as it is
      {"\u0130stanbul", "i\u0307stanbul"},           // the one character that lowers to two
      {"A\xff" "B", "a\ufffd" "b"},                   // bytes that are not UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base::text::lowercase(c.text), c.lowered);
  }
}

}  // namespace
