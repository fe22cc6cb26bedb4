// The text rules of HUD panels and where panels sit: what an open request must hold, the panel key, the
// autosave name, the cascade of new panels and the file of saved frames.
#include <sys/stat.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "mac/hud/frames.hpp"
#include "mac/hud/open_request.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace mac::hud {
namespace {

// The URL has a valid default, so a case spells out just the fields it is about.
HudOpenRequest request(std::string session, std::string machine, std::string title, std::string url = "http://h/") {
  return {.session_id = std::move(session), .machine_id = std::move(machine), .title = std::move(title),
          .url = std::move(url)};
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t at = 0; at < times; ++at) text += piece;
  return text;
}

// The limits are 256 bytes for the session, 128 for the machine and 160 characters for the title.
// Each is tried at the limit, which passes, and one above it, which fails.
TEST(HudOpenRequestRules, RefusesEachFieldOutsideItsLimitWithItsOwnText) {
  struct Case {
    HudOpenRequest request;
    const char* error;  // nullptr: accepted
  };
  // Blank is judged after trimming, and the ideographic space U+3000 counts as white space, so a
  // session of such spaces is as invalid as an empty one. The last two cases break several rules
  // at once to fix which error wins.
  const Case cases[] = {
      {request(repeated("s", 256), "m1", "t"), nullptr},
      {request(repeated("s", 257), "m1", "t"), "chat ID is invalid"},
      {request(repeated("é", 128), "m1", "t"), nullptr},  // 256 bytes
      {request(" \u3000 ", "m1", "t"), "chat ID is invalid"},
      {request("s1", repeated("m", 128), "t"), nullptr},
      {request("s1", repeated("m", 129), "t"), "machine ID is invalid"},
      {request("s1", "", "t"), "machine ID is invalid"},
      {request("s1", "m1", repeated("é", 160)), nullptr},  // characters, not bytes
      {request("s1", "m1", repeated("a", 161)), "chat title is invalid"},
      {request("s1", "m1", "t", " \t"), "machine address is invalid"},
      // The session is checked before the machine, the machine before the title.
      {request("", "", repeated("a", 161), ""), "chat ID is invalid"},
      {request("s1", "", repeated("a", 161), ""), "machine ID is invalid"},
  };
  for (const auto& c : cases) {
    // The fields are cut to 8 bytes, so that a failure message names the case without printing
    // hundreds of repeated letters.
    SCOPED_TRACE(c.request.session_id.substr(0, 8) + "|" + c.request.machine_id.substr(0, 8) + "|" +
                 c.request.title.substr(0, 8));
    const auto valid = validate_open_request(c.request);
    if (c.error == nullptr) {
      EXPECT_TRUE(valid.has_value());
    } else {
      ASSERT_FALSE(valid.has_value());
      EXPECT_EQ(valid.error(), MacError(MacError::Failed{c.error}));
    }
  }
}

// The no-break space U+00A0 and line breaks are trimmed like plain spaces. A title of two spaces
// trims to nothing, which is no error for a title and gives the default.
TEST(HudOpenRequestRules, TrimsEveryFieldAndGivesAnEmptyTitleTheDefault) {
  const auto valid = validate_open_request(request(" s1 ", "\u00a0m1\n", "  ", " http://h/x "));
  ASSERT_TRUE(valid.has_value());
  EXPECT_EQ(valid->session_id, "s1");
  EXPECT_EQ(valid->machine_id, "m1");
  EXPECT_EQ(valid->title, "Agent chat");
  EXPECT_EQ(valid->url, "http://h/x");
  EXPECT_EQ(window_title(valid->title), "Agent chat - pelorin sh HUD");
}

TEST(HudPanelNames, KeysJoinTrimmedIdsAndAutosaveNamesReplaceEveryOtherCharacter) {
  // Trimming touches the ends of each id and leaves inner spaces and colons alone. An id that
  // starts with a colon therefore gives two in a row, as in "m1::x".
  EXPECT_EQ(panel_key(" m1 ", " a b:c "), "m1:a b:c");
  EXPECT_EQ(panel_key("m1", ":x"), "m1::x");
  struct Case {
    const char* key;
    const char* name;
  };
  // Each character that is neither a letter nor a number becomes one hyphen after the fixed
  // prefix: in "m1:a b" the colon and the space give "m1-a-b".
  const Case cases[] = {
      {"m1:a b", "pelorin-sh-hud-m1-a-b"},
      {"m1::x", "pelorin-sh-hud-m1--x"},  // runs are not merged
      {"m1:é٣", "pelorin-sh-hud-m1-é٣"},  // Unicode letters and numbers stay
      {"m/1:a.b", "pelorin-sh-hud-m-1-a-b"},
      {"m1:\xff", "pelorin-sh-hud-m1--"},  // an invalid byte is one character
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(autosave_name(c.key), c.name);
  }
}

TEST(HudPanelPlacement, NewPanelsStepRightAndDownFromTheCentreAndStartAgainAfterSeven) {
  const Frame area{.x = 0, .y = 30, .width = 1280, .height = 994};
  // Centred in the area: x is (1280 - 720) / 2 = 280, and y is 30 + (994 - 540) / 2 = 257, which
  // includes the area's own top of 30. Each further panel moves by 24 both ways, so index 6 is 144
  // further at 424 and 401, and index 7 is back at the centre.
  EXPECT_EQ(cascade_frame(area, 0), (Frame{280, 257, 720, 540}));
  EXPECT_EQ(cascade_frame(area, 1), (Frame{304, 281, 720, 540}));
  EXPECT_EQ(cascade_frame(area, 6), (Frame{424, 401, 720, 540}));
  EXPECT_EQ(cascade_frame(area, 7), cascade_frame(area, 0));
}

TEST(HudFrameStore, KeepsEachNamesLastFrameInAnOwnerOnlyFile) {
  const test_support::TempDir dir;
  const FrameStore frames(dir / "hud-frames.json");
  // No file exists yet, and that reads as no saved frame, not as an error.
  EXPECT_EQ(frames.saved("pelorin-sh-hud-m1-s1"), std::nullopt);

  ASSERT_TRUE(frames.save("pelorin-sh-hud-m1-s1", {10, 20, 800, 600}).has_value());
  ASSERT_TRUE(frames.save("pelorin-sh-hud-m1-s2", {-5, 0, 460, 240}).has_value());
  // Saving a name again replaces its frame and must keep the other name's entry in the shared
  // file. The negative x of that entry is kept as it is.
  ASSERT_TRUE(frames.save("pelorin-sh-hud-m1-s1", {11, 21, 801, 601}).has_value());
  EXPECT_EQ(frames.saved("pelorin-sh-hud-m1-s1"), (Frame{11, 21, 801, 601}));
  EXPECT_EQ(frames.saved("pelorin-sh-hud-m1-s2"), (Frame{-5, 0, 460, 240}));
  struct stat info{};
  ASSERT_EQ(::stat((dir / "hud-frames.json").c_str(), &info), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(HudFrameStore, AFileOrFrameItCannotUseCountsAsNoFrame) {
  const test_support::TempDir dir;
  const auto file = dir / "hud-frames.json";
  const FrameStore frames(file);
  // The stream is a temporary: it truncates the file, writes, and closes at the end of the
  // statement, so the next read sees the full text.
  const auto write = [&](const char* text) { std::ofstream(file) << text; };
  write("not json");
  EXPECT_EQ(frames.saved("a"), std::nullopt);
  // One entry is too narrow at 100, one has a fractional x and one is an array. The file itself is
  // valid JSON here, so each entry is judged by itself.
  write(R"({"a":{"x":1,"y":2,"width":100,"height":600},"b":{"x":1.5,"y":2,"width":800,"height":600},"c":[1]})");
  EXPECT_EQ(frames.saved("a"), std::nullopt) << "smaller than a panel may be";
  EXPECT_EQ(frames.saved("b"), std::nullopt);
  EXPECT_EQ(frames.saved("c"), std::nullopt);
  // A broken file is replaced on the next save.
  write("[");
  ASSERT_TRUE(frames.save("d", {1, 2, 800, 600}).has_value());
  EXPECT_EQ(frames.saved("d"), (Frame{1, 2, 800, 600}));
}

}  // namespace
}  // namespace mac::hud
