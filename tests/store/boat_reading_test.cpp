#include <gtest/gtest.h>

#include "store/boat.hpp"

using store::boat::read_bindings;

TEST(BoatBindings, ReadsObjectAndArrayForms) {
  const auto reading = read_bindings(R"({
    "bindings": {
      "chat-2": {"sandboxId": "sb-2", "remoteCwd": "/home/u/b", "extra": true},
      "chat-1": ["sb-1", "/home/u/a"]
    }
  })");
  ASSERT_TRUE(reading.intact());
  ASSERT_EQ(reading.bindings.size(), 2u);
  EXPECT_EQ(reading.bindings.begin()->first, "chat-1");
  EXPECT_EQ(reading.bindings.at("chat-1").sandbox_id, "sb-1");
  EXPECT_EQ(reading.bindings.at("chat-1").remote_cwd, "/home/u/a");
  EXPECT_EQ(reading.bindings.at("chat-2").sandbox_id, "sb-2");

  const auto empty = read_bindings("{}");
  EXPECT_TRUE(empty.intact());
  EXPECT_TRUE(empty.bindings.empty());
}

TEST(BoatBindings, KeepsTheReadableBindingsOfADamagedFile) {
  const auto reading = read_bindings(
      R"({"bindings":{"a":{"sandboxId":"sb-a"},"b":{"sandboxId":"sb-b","remoteCwd":"/b"},"c":["sb-c"]}})");
  EXPECT_FALSE(reading.intact());
  ASSERT_EQ(reading.bindings.size(), 1u);
  EXPECT_EQ(reading.bindings.at("b").remote_cwd, "/b");
  ASSERT_EQ(reading.problems.size(), 2u);
  EXPECT_EQ(reading.problems[0], "entry `a`: missing field `remoteCwd`");
  EXPECT_EQ(reading.problems[1], "entry `c`: invalid length 1, expected struct BoatBinding with 2 elements");
}

TEST(BoatBindings, AFileOfTheWrongShapeGivesNoBindings) {
  for (const char* text : {"", "{", R"({"bindings":null})", R"({"bindings":{}} {})", R"({"bindings":{},"bindings":{}})"}) {
    SCOPED_TRACE(text);
    const auto reading = read_bindings(text);
    EXPECT_FALSE(reading.intact());
    EXPECT_TRUE(reading.bindings.empty());
  }
}
