// The two encoders of one URL part: a path segment, in which no dot survives, and a component such as a
// query value, which keeps the unreserved characters.
#include <gtest/gtest.h>

#include "base/url_percent.hpp"

namespace base::url {
namespace {

TEST(UrlPercent, SegmentsAndComponentsKeepOnlyTheUnreservedCharacters) {
  struct Case {
    const char* text;
    const char* segment;
    const char* component;
  };
  const Case cases[] = {
      {"", "", ""},
      {"Az09-_~", "Az09-_~", "Az09-_~"},
      {"a b:c", "a%20b%3Ac", "a%20b%3Ac"},
      {"..", "%2E%2E", ".."},
      {"a/b?c#d&e=f%", "a%2Fb%3Fc%23d%26e%3Df%25", "a%2Fb%3Fc%23d%26e%3Df%25"},
      {"é", "%C3%A9", "%C3%A9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(encode_path_segment(c.text), c.segment);
    EXPECT_EQ(encode_component(c.text), c.component);
  }
}

}  // namespace
}  // namespace base::url
