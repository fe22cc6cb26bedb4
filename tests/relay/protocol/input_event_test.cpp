/*
 * Feeds JSON text frames to the `deserialize` functions of the browser and boat input events and
 * compares the outcome with a hand-built event or an exact error message. Two helper templates run
 * the tables for both formats: one expects a parsed event, the other a refusal. Both formats know
 * the kinds move, down, up, scroll, key and text, but they differ in the members they read and in
 * their number types, so each has its own tables. No state passes from one case to the next.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "relay/browser/input_event.hpp"
#include "relay/boat/input_event.hpp"

namespace {

template <class Event>
struct Case {
  std::string text;
  Event expected;
};

// `Event` needs a static `deserialize` whose result offers `has_value()`, `error().message` and
// dereferencing, and events must compare with `==`.
template <class Event>
void check(const std::vector<Case<Event>>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto event = Event::deserialize(c.text);
    // ASSERT returns from this helper, so the first refused frame ends the table and later rows
    // are not tried. It also guards the dereference below.
    ASSERT_TRUE(event.has_value()) << event.error().message;
    // A mismatch prints just that the comparison was false; the trace above tells which frame it
    // was. The loop then goes on to the next row.
    EXPECT_TRUE(*event == c.expected);
  }
}

struct Refusal {
  std::string text;
  std::string message;
};

template <class Event>
void check_refusals(const std::vector<Refusal>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto event = Event::deserialize(c.text);
    ASSERT_FALSE(event.has_value());
    // The whole text is compared, so rewording a message or shifting a column in the parser means
    // changing the rows here too.
    EXPECT_EQ(event.error().message, c.message);
  }
}

}  // namespace

TEST(BrowserInputEvent, ReadsEachKindWithItsDefaultsAndAbsences) {
  using relay::browser::InputEvent;
  // The tag may come after the other members, integers are accepted for coordinates, and unknown
  // members are skipped even when nested. A null `button` or `clicks` reads the same as an absent
  // one, while absent `dx`, `dy` and `mods` become 0. In the raw strings `\n` is a JSON escape,
  // which the parser turns into the real newline of the expected text.
  check<InputEvent>({
      {R"({"type":"move","x":0.25,"y":0.75})", InputEvent{InputEvent::Move{0.25, 0.75}}},
      {R"({"x":0.25,"y":0.75,"type":"move"})", InputEvent{InputEvent::Move{0.25, 0.75}}},
      {R"({"type":"move","x":1,"y":0})", InputEvent{InputEvent::Move{1.0, 0.0}}},
      {R"({"type":"move","x":0,"y":0,"extra":[1,{"a":[]}],"more":{"b":null}})", InputEvent{InputEvent::Move{}}},
      {R"({"type":"down","x":0.5,"y":0.5})", InputEvent{InputEvent::Down{0.5, 0.5, std::nullopt, std::nullopt}}},
      {R"({"type":"down","x":0.5,"y":0.5,"button":null,"clicks":null})",
       InputEvent{InputEvent::Down{0.5, 0.5, std::nullopt, std::nullopt}}},
      {R"({"type":"down","x":0.5,"y":0.5,"button":"left","clicks":3})",
       InputEvent{InputEvent::Down{0.5, 0.5, "left", 3}}},
      {R"({"type":"up","x":0,"y":1,"button":"right","clicks":1})", InputEvent{InputEvent::Up{0, 1, "right", 1}}},
      {R"({"type":"scroll","x":0.5,"y":0.5})", InputEvent{InputEvent::Scroll{0.5, 0.5, 0, 0}}},
      {R"({"type":"scroll","x":0.5,"y":0.5,"dx":-1.5,"dy":2.0})", InputEvent{InputEvent::Scroll{0.5, 0.5, -1.5, 2}}},
      {R"({"type":"scroll","x":0.5,"y":0.5,"dy":1e2})", InputEvent{InputEvent::Scroll{0.5, 0.5, 0, 100}}},
      {R"({"type":"key","key":"Enter"})", InputEvent{InputEvent::Key{"Enter", 0}}},
      {R"({"type":"key","key":"ArrowLeft","mods":9})", InputEvent{InputEvent::Key{"ArrowLeft", 9}}},
      {R"({"type":"text","text":"héllo\n"})", InputEvent{InputEvent::Text{"héllo\n"}}},
      {" \n\t{\"type\":\"text\",\"text\":\"a\"}\r\n ", InputEvent{InputEvent::Text{"a"}}},
      // Members of other kinds and of the sandbox-VM format are ignored.
      {R"({"type":"text","text":"a","x":"not a number","dx":1.5})", InputEvent{InputEvent::Text{"a"}}},
  });
}

TEST(BrowserInputEvent, RefusesBadFrames) {
  using relay::browser::InputEvent;
  // Errors about the tag, the JSON syntax or the outermost value end with a position; errors about
  // a kind's own members do not. The column counts characters up to where reading stopped:
  // `{"type":` is 8 long and `"Move"` adds 6, giving column 14. Null is refused for `mods` and
  // `dx`, although `clicks` accepts it, and 256 is the first integer too large for a u8.
  check_refusals<InputEvent>({
      {R"({"type":"key","key":"Enter","mods":null})", "invalid type: null, expected u8"},
      {R"({"type":"key","key":"Enter","mods":256})", "invalid value: integer `256`, expected u8"},
      {R"({"type":"key","key":"Enter","mods":1.0})", "invalid type: floating point `1.0`, expected u8"},
      {R"({"type":"down","x":0,"y":0,"clicks":256})", "invalid value: integer `256`, expected u8"},
      {R"({"type":"down","x":0,"y":0,"clicks":-1})", "invalid value: integer `-1`, expected u8"},
      {R"({"type":"down","x":0,"y":0,"button":3})", "invalid type: integer `3`, expected a string"},
      {R"({"type":"scroll","x":0,"y":0,"dx":null})", "invalid type: null, expected f64"},
      {R"({"type":"Move","x":0,"y":0})",
       "unknown variant `Move`, expected one of `move`, `down`, `up`, `scroll`, `key`, `text` at line 1 column 14"},
      {R"({"type":"MOVE","x":0,"y":0})",
       "unknown variant `MOVE`, expected one of `move`, `down`, `up`, `scroll`, `key`, `text` at line 1 column 14"},
      {R"({"type":1,"x":0,"y":0})", "invalid type: integer `1`, expected variant identifier at line 1 column 9"},
      {R"({"type":null,"x":0,"y":0})", "invalid type: null, expected variant identifier at line 1 column 12"},
      {R"({"x":0,"y":0})", "missing field `type` at line 1 column 13"},
      {R"({"type":"move","type":"move","x":0,"y":0})", "duplicate field `type` at line 1 column 21"},
      {R"({"type":"move","x":0})", "missing field `y`"},
      {R"({"type":"move","x":0,"x":1,"y":0})", "duplicate field `x`"},
      {R"({"type":"move","x":"0","y":0})", R"(invalid type: string "0", expected f64)"},
      {R"({"type":"move","x":0,"y":0}{"type":"move","x":0,"y":0})", "trailing characters at line 1 column 28"},
      {R"({"type":"move","x":0,"y":0} x)", "trailing characters at line 1 column 29"},
      {R"({"type":"move","x":0,"y":0,"extra":[1,})", "expected value at line 1 column 39"},
      {R"(["move",0,0])", "invalid type: sequence, expected internally tagged enum InputEvent at line 1 column 1"},
      {R"("move")", R"(invalid type: string "move", expected internally tagged enum InputEvent at line 1 column 6)"},
      {"", "EOF while parsing a value at line 1 column 0"},
  });
}

// Compares just the start of the message, so this test holds even if the position changes, which
// the table above pins at column 13 for the same frame.
TEST(BrowserInputEvent, NamesTheMissingTag) {
  const auto event = relay::browser::InputEvent::deserialize(R"({"x":0,"y":0})");
  ASSERT_FALSE(event.has_value());
  EXPECT_TRUE(event.error().message.starts_with("missing field `type`")) << event.error().message;
}

TEST(BoatInputEvent, ReadsEachKindWithItsDefaultsAndAbsences) {
  using relay::boat::InputEvent;
  // This format has no click count and no key modifiers: `clicks` and `mods` are skipped like
  // unknown members. Scroll distances are 32-bit integers, tried here at both ends of their range.
  // The lowest is written as a subtraction because 2147483648 does not fit an int, while each part
  // of `-2147483647 - 1` does.
  check<InputEvent>({
      {R"({"type":"move","x":0.25,"y":0.75})", InputEvent{InputEvent::Move{0.25, 0.75}}},
      {R"({"y":1,"x":0,"type":"move"})", InputEvent{InputEvent::Move{0, 1}}},
      {R"({"type":"down","x":0.5,"y":0.5})", InputEvent{InputEvent::Down{0.5, 0.5, std::nullopt}}},
      {R"({"type":"down","x":0.5,"y":0.5,"button":"middle","clicks":2})",
       InputEvent{InputEvent::Down{0.5, 0.5, "middle"}}},
      {R"({"type":"up","x":0.5,"y":0.5,"button":null})", InputEvent{InputEvent::Up{0.5, 0.5, std::nullopt}}},
      {R"({"type":"scroll","x":0.5,"y":0.5})", InputEvent{InputEvent::Scroll{0.5, 0.5, 0, 0}}},
      {R"({"type":"scroll","x":0.5,"y":0.5,"dx":-2147483648,"dy":2147483647})",
       InputEvent{InputEvent::Scroll{0.5, 0.5, -2147483647 - 1, 2147483647}}},
      {R"({"type":"key","key":"ctrl+shift+Return","mods":4})", InputEvent{InputEvent::Key{"ctrl+shift+Return"}}},
      {R"({"type":"text","text":"ls -la"})", InputEvent{InputEvent::Text{"ls -la"}}},
  });
}

TEST(BoatInputEvent, RefusesBadFrames) {
  using relay::boat::InputEvent;
  // A number written with a fraction or an exponent is refused for an i32 even when its value is
  // whole, and `2e0` is reported as `2.0`. 2147483648 is one above the largest accepted distance.
  check_refusals<InputEvent>({
      {R"({"type":"scroll","x":0,"y":0,"dy":2.0})", "invalid type: floating point `2.0`, expected i32"},
      {R"({"type":"scroll","x":0,"y":0,"dy":2e0})", "invalid type: floating point `2.0`, expected i32"},
      {R"({"type":"scroll","x":0,"y":0,"dx":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"type":"scroll","x":0,"y":0,"dx":null})", "invalid type: null, expected i32"},
      {R"({"type":"key"})", "missing field `key`"},
      {R"({"type":"Key","key":"a"})",
       "unknown variant `Key`, expected one of `move`, `down`, `up`, `scroll`, `key`, `text` at line 1 column 13"},
      {R"({"type":"move","y":0})", "missing field `x`"},
      {R"({"type":"text","text":"a","text":"b"})", "duplicate field `text`"},
      {R"({"type":"text","text":"a"},)", "trailing characters at line 1 column 27"},
  });
}
