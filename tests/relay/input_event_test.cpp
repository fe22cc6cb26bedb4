/*
 * Feeds JSON text frames to the deserialize of two InputEvent types, one for the browser and one
 * for the boat route, and compares what comes out. Tables pair a frame with the event it must
 * give, or with nothing if it must be refused, and check walks each table. The formats share their
 * kinds but differ in detail: the browser's scroll distances may be fractions, and it keeps clicks
 * and mods, while the boat's distances must be integers and its events drop clicks and mods. One
 * test stands apart from the tables because it looks at the error's text, which check does not
 * compare.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "relay/browser/input_event.hpp"
#include "relay/routes/boat/input_event.hpp"

namespace {

template <class Event>
struct Case {
  std::string text;
  std::optional<Event> expected;  // nullopt: the frame is unreadable
};

// Event cannot be deduced from a braced list, so callers name it, as in check<InputEvent>({...}).
template <class Event>
void check(const std::vector<Case<Event>>& cases) {
  for (const auto& c : cases) {
    // All rows fail at the same source lines, so the trace is what tells which frame was at fault.
    SCOPED_TRACE(c.text);
    const auto event = Event::deserialize(c.text);
    if (!c.expected) {
      EXPECT_FALSE(event.has_value());
      continue;
    }
    // This must be an ASSERT: it leaves check when there is no event, as the next line would
    // otherwise dereference an empty result. The rows after a failed one are then not run.
    ASSERT_TRUE(event.has_value()) << event.error().message;
    EXPECT_TRUE(*event == *c.expected);
  }
}

}  // namespace

// A missing button or clicks reads the same as an explicit null, while missing dx, dy and mods
// become 0. The tag may stand anywhere in the object, and whitespace around the object is
// accepted.
TEST(BrowserInputEvent, ReadsEachKindWithItsDefaultsAndAbsences) {
  using relay::browser::InputEvent;
  // Coordinates and distances are floating-point, so 1 reads as 1.0 and "dy":1e2 as 100. Members
  // that the kind does not use are skipped whatever their type: a text event with "x":"not a
  // number" is still read.
  check<InputEvent>({
      {R"({"type":"move","x":0.25,"y":0.75})", InputEvent{InputEvent::Move{0.25, 0.75}}},
      {R"({"x":0.25,"y":0.75,"type":"move"})", InputEvent{InputEvent::Move{0.25, 0.75}}},
      {R"({"type":"move","x":1,"y":0})", InputEvent{InputEvent::Move{1.0, 0.0}}},
      {R"({"type":"move","x":0,"y":0,"extra":[1,{"a":[]}],"more":{"b":null}})", InputEvent{InputEvent::Move{}}},
      {R"({"type":"down","x":0.5,"y":0.5})", InputEvent{InputEvent::Down{0.5, 0.5, std::nullopt, std::nullopt}}},
      {R"({"type":"down","x":0.5,"y":0.5,"button":null,"clicks":null})",
       InputEvent{InputEvent::Down{0.5, 0.5, std::nullopt, std::nullopt}}},
      {R"({"type":"down","x":0.5,"y":0.5,"button":"left","clicks":3})", InputEvent{InputEvent::Down{0.5, 0.5, "left", 3}}},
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

// Null is refused for mods and dx, although leaving them out is fine: a default stands in for
// absence, not for null. The tag is matched by case, and a repeated member is refused even when
// both values are equal.
TEST(BrowserInputEvent, RefusesBadFrames) {
  using relay::browser::InputEvent;
  // The small integers mods and clicks refuse 256, and 1.0 is no integer even though its value is
  // whole. A skipped member must still be well-formed JSON, so "extra":[1,} spoils the frame, as
  // does text after the closing brace.
  check<InputEvent>({
      {R"({"type":"key","key":"Enter","mods":null})", std::nullopt},
      {R"({"type":"key","key":"Enter","mods":256})", std::nullopt},
      {R"({"type":"key","key":"Enter","mods":1.0})", std::nullopt},
      {R"({"type":"down","x":0,"y":0,"clicks":256})", std::nullopt},
      {R"({"type":"down","x":0,"y":0,"clicks":-1})", std::nullopt},
      {R"({"type":"down","x":0,"y":0,"button":3})", std::nullopt},
      {R"({"type":"scroll","x":0,"y":0,"dx":null})", std::nullopt},
      {R"({"type":"Move","x":0,"y":0})", std::nullopt},
      {R"({"type":"MOVE","x":0,"y":0})", std::nullopt},
      {R"({"type":1,"x":0,"y":0})", std::nullopt},
      {R"({"type":null,"x":0,"y":0})", std::nullopt},
      {R"({"x":0,"y":0})", std::nullopt},
      {R"({"type":"move","type":"move","x":0,"y":0})", std::nullopt},
      {R"({"type":"move","x":0})", std::nullopt},
      {R"({"type":"move","x":0,"x":1,"y":0})", std::nullopt},
      {R"({"type":"move","x":"0","y":0})", std::nullopt},
      {R"({"type":"move","x":0,"y":0}{"type":"move","x":0,"y":0})", std::nullopt},
      {R"({"type":"move","x":0,"y":0} x)", std::nullopt},
      {R"({"type":"move","x":0,"y":0,"extra":[1,})", std::nullopt},
      {R"(["move",0,0])", std::nullopt},
      {R"("move")", std::nullopt},
      {"", std::nullopt},
  });
}

TEST(BrowserInputEvent, NamesTheMissingTag) {
  const auto event = relay::browser::InputEvent::deserialize(R"({"x":0,"y":0})");
  ASSERT_FALSE(event.has_value());
  // Only the start of the message is fixed, so the parser may add details such as a position after
  // it.
  EXPECT_TRUE(event.error().message.starts_with("missing field `type`")) << event.error().message;
}

// Both ends of the 32-bit signed range are accepted as scroll distances. The lower one is written
// -2147483647 - 1 because 2147483648 does not fit a 32-bit int before the minus is applied.
TEST(BoatInputEvent, ReadsEachKindWithItsDefaultsAndAbsences) {
  using relay::routes::boat::InputEvent;
  check<InputEvent>({
      {R"({"type":"move","x":0.25,"y":0.75})", InputEvent{InputEvent::Move{0.25, 0.75}}},
      {R"({"y":1,"x":0,"type":"move"})", InputEvent{InputEvent::Move{0, 1}}},
      {R"({"type":"down","x":0.5,"y":0.5})", InputEvent{InputEvent::Down{0.5, 0.5, std::nullopt}}},
      {R"({"type":"down","x":0.5,"y":0.5,"button":"middle","clicks":2})", InputEvent{InputEvent::Down{0.5, 0.5, "middle"}}},
      {R"({"type":"up","x":0.5,"y":0.5,"button":null})", InputEvent{InputEvent::Up{0.5, 0.5, std::nullopt}}},
      {R"({"type":"scroll","x":0.5,"y":0.5})", InputEvent{InputEvent::Scroll{0.5, 0.5, 0, 0}}},
      {R"({"type":"scroll","x":0.5,"y":0.5,"dx":-2147483648,"dy":2147483647})",
       InputEvent{InputEvent::Scroll{0.5, 0.5, -2147483647 - 1, 2147483647}}},
      {R"({"type":"key","key":"ctrl+shift+Return","mods":4})", InputEvent{InputEvent::Key{"ctrl+shift+Return"}}},
      {R"({"type":"text","text":"ls -la"})", InputEvent{InputEvent::Text{"ls -la"}}},
  });
}

// The number's spelling counts, not only its value: 2.0 and 2e0 are refused as distances though
// both equal 2. 2147483648 is one past the largest distance, and a key event without its key has
// no default to fall back on.
TEST(BoatInputEvent, RefusesBadFrames) {
  using relay::routes::boat::InputEvent;
  check<InputEvent>({
      {R"({"type":"scroll","x":0,"y":0,"dy":2.0})", std::nullopt},
      {R"({"type":"scroll","x":0,"y":0,"dy":2e0})", std::nullopt},
      {R"({"type":"scroll","x":0,"y":0,"dx":2147483648})", std::nullopt},
      {R"({"type":"scroll","x":0,"y":0,"dx":null})", std::nullopt},
      {R"({"type":"key"})", std::nullopt},
      {R"({"type":"Key","key":"a"})", std::nullopt},
      {R"({"type":"move","y":0})", std::nullopt},
      {R"({"type":"text","text":"a","text":"b"})", std::nullopt},
      {R"({"type":"text","text":"a"},)", std::nullopt},
  });
}
