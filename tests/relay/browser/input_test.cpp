// A viewer's gestures as the page's DevTools input commands, recorded by a fake browser: what is
// refused, how positions become pixels, the held button, and the key table.
#include "relay/browser/input_event.hpp"
#include "relay/browser/key_info.hpp"
#include "tests/relay/browser/fake_fixture.hpp"

namespace {

using browser_test::FakeBrowserTest;
using nlohmann::json;
using relay::browser::InputEvent;

// Most rows sit in pairs at a limit, one just inside and one just outside: clicks run from 1 to 3,
// scroll distances to 10000 either way, mods to 15, which is four bits. Positions outside 0 to 1
// pass, because they are clamped later, when they become pixels.
TEST(PageInputParse, OnlyValidInRangeEventsPass) {
  struct Case {
    std::string text;
    bool valid;
  };
  // Exactly at the limit for text: 4000 bytes pass, and the row that adds one more a is refused.
  const std::string four_thousand(4000, 'a');
  std::string three_byte_text;
  // Only 1400 characters, but over the limit in bytes, so this row fails if the parser ever counts
  // characters instead.
  for (int i = 0; i < 1400; ++i) three_byte_text += "\xE2\x82\xAC";  // 4200 bytes
  const std::vector<Case> cases = {
      {R"({"type":"move","x":-0.2,"y":1.7})", true},
      {R"({"type":"down","x":0,"y":0,"button":"middle","clicks":3})", true},
      {R"({"type":"down","x":0,"y":0,"clicks":0})", false},
      {R"({"type":"down","x":0,"y":0,"clicks":4})", false},
      {R"({"type":"up","x":0,"y":0,"button":"Left"})", false},
      {R"({"type":"scroll","x":0,"y":0,"dx":10000,"dy":-10000})", true},
      {R"({"type":"scroll","x":0,"y":0,"dx":10000.5,"dy":0})", false},
      {R"({"type":"scroll","x":0,"y":0,"dx":0,"dy":-10000.5})", false},
      {R"({"type":"text","text":")" + four_thousand + R"("})", true},
      {R"({"type":"text","text":")" + four_thousand + R"(a"})", false},
      {R"({"type":"text","text":")" + three_byte_text + R"("})", false},
      {R"({"type":"text","text":""})", false},
      {R"({"type":"key","key":"a"})", true},
      {R"({"type":"key","key":"a","mods":15})", true},
      {R"({"type":"key","key":"a","mods":16})", false},
      {R"({"type":"key","key":"ab"})", false},
      {R"({"type":"key","key":""})", false},
      {R"({"type":"key","key":"\u0007"})", false},
      {R"({"type":"key","key":"F13"})", false},
      {R"({"type":"move","x":0,"y":0} x)", false},
      {R"({"type":"move","x":0,"y":0}  )", true},
      {R"({})", false},
      {R"({"type":"move","x":0,"y":0,"deep":)" + std::string(100, '[') + std::string(100, ']') + "}", true},
      {R"({"type":"move","x":0,"y":0,"deep":)" + std::string(200, '[') + std::string(200, ']') + "}", false},
  };
  // Unknown fields are ignored, but their nesting still counts: 100 arrays deep passes and 200 is
  // refused. Spaces after the object are fine, while any other text there is not.
  for (const auto& c : cases) EXPECT_EQ(InputEvent::parse(c.text).has_value(), c.valid) << c.text;
}

// The mods are DevTools' modifier bits: 1 is Alt, 2 Ctrl, 4 Meta and 8 Shift, so 12 is Meta with
// Shift.
TEST(PageInputKeys, TheKeyTableGivesCodeVirtualKeyTextAndCommand) {
  struct Case {
    std::string key;
    std::uint8_t mods;
    std::string code;
    std::uint32_t virtual_key;
    // No text means that the key types nothing, and no command that it triggers no editing action.
    std::optional<std::string> text, command;
  };
  // The virtual key of a letter is its capital's ASCII code, so a and A both give 65. Shift alone
  // keeps the text, while Ctrl or Meta takes it away. Commands depend on the exact mods: Meta with
  // a selects all, but with Shift added it does not, and Meta with Shift and Z is redo. A
  // character outside the table, such as é, still types its text, with an empty code and virtual
  // key 0.
  const std::vector<Case> cases = {
      {"a", 0, "KeyA", 65, "a", std::nullopt},
      {"A", 8, "KeyA", 65, "A", std::nullopt},
      {"a", 4, "KeyA", 65, std::nullopt, "selectAll"},
      {"a", 12, "KeyA", 65, std::nullopt, std::nullopt},
      {"Z", 12, "KeyZ", 90, std::nullopt, "redo"},
      {"z", 4, "KeyZ", 90, std::nullopt, "undo"},
      {"v", 4, "KeyV", 86, std::nullopt, "paste"},
      {"c", 2, "KeyC", 67, std::nullopt, std::nullopt},
      {"7", 0, "Digit7", 55, "7", std::nullopt},
      {" ", 0, "Space", 32, " ", std::nullopt},
      {"\xC3\xA9", 0, "", 0, "\xC3\xA9", std::nullopt},
      {"Enter", 0, "Enter", 13, "\r", std::nullopt},
      {"ArrowLeft", 8, "ArrowLeft", 37, std::nullopt, std::nullopt},
      {"Delete", 0, "Delete", 46, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto info = relay::browser::key_info(c.key, c.mods);
    // Must be fatal, since the lines below read through info.
    ASSERT_TRUE(info) << c.key;
    EXPECT_EQ(info->key, c.key);
    EXPECT_EQ(info->code, c.code) << c.key;
    EXPECT_EQ(info->virtual_key, c.virtual_key) << c.key;
    EXPECT_EQ(info->text, c.text) << c.key << " " << int(c.mods);
    EXPECT_EQ(info->command, c.command) << c.key << " " << int(c.mods);
  }
  EXPECT_FALSE(relay::browser::key_info("enter", 0)) << "named keys match exactly";
}

// Fixture that sends a gesture through the parser and the page, as a viewer's text would go, and
// hands back the params of the commands that the fake browser recorded.
class PageInput : public FakeBrowserTest {
 protected:
  PageInput() {
    adopt();
    page = attach("chat", saved_page("one"));
  }
  // Every test works on the page: without it, it stops here.
  void SetUp() override {
    ASSERT_TRUE(chrome) << "the stand-in browser was not adopted";
    ASSERT_TRUE(page);
  }

  // The commands one event sends, in order.
  std::vector<json> sent(const std::string& text, const std::string& method, std::size_t count = 1) {
    // The recorded commands pile up over a test, so only those past this count belong to the
    // event.
    const auto before = devtools.commands(method).size();
    const auto event = InputEvent::parse(text);
    if (!event) {
      ADD_FAILURE() << "refused: " << text;
      return {};
    }
    page->input(*event);
    auto all = devtools.wait_for(method, before + count);
    std::vector<json> params;
    for (std::size_t i = before; i < all.size(); ++i) {
      EXPECT_EQ(all[i]["sessionId"], page->session_id);
      params.push_back(all[i]["params"]);
    }
    return params;
  }
  json mouse(const std::string& text) {
    const auto params = sent(text, "Input.dispatchMouseEvent");
    // Null when nothing was sent, which matches none of the expected params.
    return params.empty() ? json() : params.back();
  }

  std::shared_ptr<relay::browser::Page> page;
};

// The rows share one page and run in order, since the held button carries over from row to row.
// The page is 1280 by 800, so 0.25 becomes 320 and 200, while -0.2 and 1.7 are clamped to 0 and
// 800.
TEST_F(PageInput, PositionsBecomeClampedPixelsAndTheHeldButtonMakesMovesDrags) {
  struct Case {
    std::string event;
    std::string params;
  };
  // buttons has 1 for the left button and 4 for the middle one. Any up clears the held button,
  // whichever it names: the middle button goes down and makes the next move a drag, then an up
  // that defaults to left ends it, and the last move has none again. Scroll distances are passed
  // on unscaled.
  const std::vector<Case> cases = {
      {R"({"type":"move","x":-0.2,"y":1.7})", R"({"type":"mouseMoved","x":0.0,"y":800.0,"button":"none","buttons":0})"},
      {R"({"type":"up","x":0.5,"y":0.5})",
       R"({"type":"mouseReleased","x":640.0,"y":400.0,"button":"left","buttons":0,"clickCount":1})"},
      {R"({"type":"down","x":0.25,"y":0.25})",
       R"({"type":"mousePressed","x":320.0,"y":200.0,"button":"left","buttons":1,"clickCount":1})"},
      {R"({"type":"up","x":0.25,"y":0.25,"button":"right","clicks":2})",
       R"({"type":"mouseReleased","x":320.0,"y":200.0,"button":"right","buttons":0,"clickCount":2})"},
      {R"({"type":"down","x":0,"y":0,"button":"middle","clicks":2})",
       R"({"type":"mousePressed","x":0.0,"y":0.0,"button":"middle","buttons":4,"clickCount":2})"},
      {R"({"type":"move","x":1,"y":1})", R"({"type":"mouseMoved","x":1280.0,"y":800.0,"button":"middle","buttons":4})"},
      {R"({"type":"scroll","x":0.5,"y":0.5,"dx":-3.5,"dy":120})",
       R"({"type":"mouseWheel","x":640.0,"y":400.0,"deltaX":-3.5,"deltaY":120.0})"},
      {R"({"type":"up","x":1,"y":1})", R"({"type":"mouseReleased","x":1280.0,"y":800.0,"button":"left","buttons":0,"clickCount":1})"},
      {R"({"type":"move","x":0,"y":0})", R"({"type":"mouseMoved","x":0.0,"y":0.0,"button":"none","buttons":0})"},
  };
  for (const auto& c : cases) {
    const auto params = mouse(c.event);
    EXPECT_EQ(params, json::parse(c.params)) << c.event;
    // Checked apart from the comparison above, because nlohmann's json holds 640 and 640.0 equal.
    for (const char* axis : {"x", "y"}) EXPECT_TRUE(params[axis].is_number_float()) << c.event;
  }

  // 639.5 rounds away from zero.
  page->meta_watch.modify_if([](relay::browser::Meta& meta) {
    // An odd width is needed to land on a half: 0.5 of 1279 is 639.5, where 1280 would give a
    // whole pixel.
    meta.width = 1279;
    return true;
  });
  EXPECT_EQ(mouse(R"({"type":"move","x":0.5,"y":0})")["x"], 640.0);
}

// A key that types something goes down as keyDown with its text, one that types nothing as
// rawKeyDown.
TEST_F(PageInput, AKeyIsADownAndAnUpAndTextIsInsertedAsItCame) {
  struct Case {
    std::string event;
    std::string down;
  };
  const std::vector<Case> cases = {
      {R"({"type":"key","key":"a"})", R"({"type":"keyDown","key":"a","code":"KeyA","windowsVirtualKeyCode":65,
         "nativeVirtualKeyCode":65,"modifiers":0,"text":"a","unmodifiedText":"a"})"},
      {R"({"type":"key","key":"a","mods":4})", R"({"type":"rawKeyDown","key":"a","code":"KeyA","windowsVirtualKeyCode":65,
         "nativeVirtualKeyCode":65,"modifiers":4,"commands":["selectAll"]})"},
      {R"({"type":"key","key":"Enter"})", R"({"type":"keyDown","key":"Enter","code":"Enter","windowsVirtualKeyCode":13,
         "nativeVirtualKeyCode":13,"modifiers":0,"text":"\r","unmodifiedText":"\r"})"},
      {R"({"type":"key","key":"ArrowLeft","mods":8})", R"({"type":"rawKeyDown","key":"ArrowLeft","code":"ArrowLeft",
         "windowsVirtualKeyCode":37,"nativeVirtualKeyCode":37,"modifiers":8})"},
  };
  for (const auto& c : cases) {
    const auto params = sent(c.event, "Input.dispatchKeyEvent", 2);
    ASSERT_EQ(params.size(), 2u) << c.event;
    EXPECT_EQ(params[0], json::parse(c.down)) << c.event;
    // The up repeats the down's key, codes and modifiers, but must not carry text or commands,
    // which would otherwise be applied twice. Erasing a field that the row does not have does
    // nothing.
    auto up = json::parse(c.down);
    up["type"] = "keyUp";
    up.erase("text");
    up.erase("unmodifiedText");
    up.erase("commands");
    EXPECT_EQ(params[1], up) << c.event;
  }
  // Compared as a whole list, so that a second insert would fail the test as well.
  const std::vector<json> inserted{json::parse(R"({"text":"héllo"})")};
  EXPECT_EQ(sent(R"({"type":"text","text":"héllo"})", "Input.insertText"), inserted);
}

TEST_F(PageInput, EveryEventButAMoveNudgesThePicture) {
  // Without a viewer a nudge starts no task, and the check after the key would fail.
  page->viewers = 1;
  devtools.answer_result("Page.captureScreenshot", json::object());
  page->input(*InputEvent::parse(R"({"type":"move","x":0,"y":0})"));
  // Can be read at once, since input() sets the flag before it returns, if it nudges at all.
  EXPECT_FALSE(page->nudging.load()) << "a move does not nudge";
  page->input(*InputEvent::parse(R"({"type":"key","key":"a"})"));
  EXPECT_TRUE(page->nudging.load());
  // Lets the nudge's task get as far as its screenshot before the fixture is torn down.
  devtools.wait_for("Page.captureScreenshot");
}

}  // namespace
