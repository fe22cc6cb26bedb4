#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json/members.hpp"

namespace {

using nlohmann::json;

// Whatever the holder or the member is, a read that cannot take it gives the default, never throws.
TEST(JsonMembers, ReadsWhatIsThereAndTheDefaultForAnythingElse) {
  struct Case {
    const char* value;
    const char* text;   // text_or_empty of "m"
    int flag;           // flag_or of "m" with fallback true: 1 true, 0 false
    const char* any;    // member_or_null of "m", dumped
  };
  const Case cases[] = {
      {R"({"m":"hi"})", "hi", 1, R"("hi")"},
      {R"({"m":true})", "", 1, "true"},
      {R"({"m":false})", "", 0, "false"},
      {R"({"m":1})", "", 1, "1"},
      {R"({"m":null})", "", 1, "null"},
      {R"({"m":{"m":"inner"}})", "", 1, R"({"m":"inner"})"},
      {R"({"other":"hi"})", "", 1, "null"},
      {R"(["m","hi"])", "", 1, "null"},
      {R"("m")", "", 1, "null"},
      {"null", "", 1, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto value = json::parse(c.value);
    EXPECT_EQ(base::json::text_or_empty(value, "m"), c.text);
    EXPECT_EQ(base::json::flag_or(value, "m", true), c.flag == 1);
    EXPECT_EQ(base::json::member_or_null(value, "m").dump(), c.any);
    EXPECT_EQ(base::json::member(value, "m") != nullptr, std::string(c.any) != "null" || value.contains("m"));
    EXPECT_EQ(base::json::text_member(value, "m") != nullptr, std::string(c.text) != "");
  }
}

}  // namespace
