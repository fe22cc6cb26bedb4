/*
 * Checks how the text of the browser's saved state is read back into a process id and a page for
 * each chat. read_saved gives both what it could read and a list of problems, and intact() tells
 * whether the text was undamaged. Damage inside one page costs at most that page, while a wrong
 * outer shape gives an empty result.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "relay/browser/saved.hpp"

using relay::browser::Preset;
using relay::browser::read_saved;

TEST(BrowserSaved, ReadsPagesWithTheirDefaults) {
  // The page of chat-c is written as a list, read by position as context, target and preset, with
  // the preset as an object of one member. The unknown member at the top is ignored.
  const auto reading = read_saved(R"({
    "pid": 4242,
    "pages": {
      "chat-b": {"contextId": "ctx-b", "targetId": "tgt-b"},
      "chat-a": {"contextId": "ctx-a", "targetId": "tgt-a", "preset": "phone", "downloads": "/tmp/d"},
      "chat-c": ["ctx-c", "tgt-c", {"tablet": null}]
    },
    "unknown": [1, 2]
  })");
  ASSERT_TRUE(reading.intact());
  EXPECT_EQ(reading.saved.pid, 4242u);
  ASSERT_EQ(reading.saved.pages.size(), 3u);
  const auto& a = reading.saved.pages.at("chat-a");
  EXPECT_EQ(a.context_id, "ctx-a");
  EXPECT_EQ(a.target_id, "tgt-a");
  EXPECT_EQ(a.preset, Preset::phone);
  EXPECT_EQ(a.downloads, "/tmp/d");
  const auto& b = reading.saved.pages.at("chat-b");
  // A page without a preset or downloads is complete and takes desktop and an empty path.
  EXPECT_EQ(b.preset, Preset::desktop);
  EXPECT_EQ(b.downloads, "");
  EXPECT_EQ(reading.saved.pages.at("chat-c").preset, Preset::tablet);
}

TEST(BrowserSaved, EmptyObjectAndRepeatedChat) {
  const auto empty = read_saved("{}");
  EXPECT_TRUE(empty.intact());
  EXPECT_EQ(empty.saved.pid, 0u);
  EXPECT_TRUE(empty.saved.pages.empty());

  // A chat given twice is no damage: the later entry wins. A field given twice inside a page does
  // count as damage.
  const auto repeated = read_saved(
      R"({"pages":{"c":{"contextId":"old","targetId":"t"},"c":{"contextId":"new","targetId":"t"}}})");
  ASSERT_TRUE(repeated.intact());
  EXPECT_EQ(repeated.saved.pages.at("c").context_id, "new");
}

// One damaged page must not cost the others: they are kept, and the damage is reported so that the
// browser feature keeps the file aside before it writes the file again.
TEST(BrowserSaved, KeepsTheReadablePagesOfADamagedFile) {
  struct Case {
    std::string text;
    std::vector<std::string> kept;
  };
  const std::vector<Case> cases = {
      {R"({"pid":7,"pages":{"a":{"contextId":"c","targetId":"t"},"b":{"contextId":"c"}}})", {"a"}},
      {R"({"pid":7,"pages":{"a":{"contextId":"c","targetId":"t","preset":"mobile"},"b":{"contextId":"c","targetId":"t"}}})",
       {"b"}},
      {R"({"pid":7,"pages":{"a":null,"b":{"contextId":"c","targetId":"t"},"c":{"contextId":"c","targetId":"t"}}})",
       {"b", "c"}},
      // A member given twice inside a page: the page is kept, but the file still counts as damaged.
      {R"({"pid":7,"pages":{"a":{"contextId":"c","targetId":"t","targetId":"u"}}})", {"a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto reading = read_saved(c.text);
    EXPECT_FALSE(reading.intact());
    // The pid stands outside the pages, so a damaged page does not cost it.
    EXPECT_EQ(reading.saved.pid, 7u);
    std::vector<std::string> kept;
    for (const auto& [chat, page] : reading.saved.pages) kept.push_back(chat);
    EXPECT_EQ(kept, c.kept);
  }
}

TEST(BrowserSaved, NamesEachDroppedPage) {
  // Each entry lacks a different field, so each problem must name its own chat and field, in the
  // order of the entries.
  const auto reading = read_saved(R"({"pages":{"a":{"contextId":"c"},"b":{"targetId":"t"}}})");
  EXPECT_EQ(reading.problems,
            (std::vector<std::string>{"entry `a`: missing field `targetId`", "entry `b`: missing field `contextId`"}));
}

TEST(BrowserSaved, AFileOfTheWrongShapeGivesNothingAndSaysWhy) {
  // Among these are text after the object, a negative pid and a pid given twice. That last one
  // leaves the pid at 0 and not at 1, so nothing read before the error is kept.
  for (const char* text : {"", "[", "{} x", R"({"pid":-1})", R"({"pages":[]})", R"({"pid":1,"pid":2})", "null"}) {
    SCOPED_TRACE(text);
    const auto reading = read_saved(text);
    EXPECT_FALSE(reading.intact());
    EXPECT_EQ(reading.saved.pid, 0u);
    EXPECT_TRUE(reading.saved.pages.empty());
  }
}
