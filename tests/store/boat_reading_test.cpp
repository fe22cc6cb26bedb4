#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "relay/boat/binding.hpp"
#include "tests/support/temp_dir.hpp"

using relay::boat::read_bindings;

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

// The whole mend: the store built from a salvaged reading writes the good bindings back and keeps the
// damaged file, so neither the readable bindings nor the damaged one are lost.
TEST(BoatBindings, AStoreBuiltFromASalvagedReadingLosesNothing) {
  test_support::TempDir dir;
  const auto path = dir / "boat.json";
  const std::string damaged =
      R"({"bindings":{"a":{"sandboxId":"sb-a","remoteCwd":"/a"},"b":{"sandboxId":"sb-b"}}})";
  std::ofstream(path) << damaged;

  auto reading = read_bindings(damaged);
  ASSERT_FALSE(reading.intact());
  const auto boats = std::make_shared<store::BoatStore>(path, std::move(reading.bindings), true);
  ASSERT_TRUE(boats->bind("c", store::BoatBinding{"sb-c", "/c"}).has_value());

  std::ifstream written(path);
  const std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
  const auto back = read_bindings(text);
  ASSERT_TRUE(back.intact());
  EXPECT_EQ(back.bindings.size(), 2u);
  EXPECT_EQ(back.bindings.at("a").remote_cwd, "/a");
  EXPECT_EQ(back.bindings.at("c").sandbox_id, "sb-c");

  int kept_aside = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.path().filename().string().starts_with("boat.json.damaged")) {
      std::ifstream aside(entry.path());
      EXPECT_EQ(std::string((std::istreambuf_iterator<char>(aside)), std::istreambuf_iterator<char>()), damaged);
      ++kept_aside;
    }
  }
  EXPECT_EQ(kept_aside, 1);
}
