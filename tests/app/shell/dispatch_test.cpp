// The command dispatcher and the bridge's admission of calls, without a display: calls are delivered to
// the application as the bridge delivers them, and their answers are read as the page would get them.
#include "tests/app/shell/dispatch_fixture.hpp"

namespace {

using nlohmann::json;
using shell_test::Dispatch;
using shell_test::kOurPage;

TEST_F(Dispatch, NamesMatchWholeAndCaseSensitively) {
  // The arguments are complete, so a name matched after trimming or case folding would run the
  // command instead of giving this error. The message repeats the name unchanged; for the empty
  // name that leaves two spaces in a row.
  for (const char* name : {"Close_hud", " close_hud", "close_hud ", "close_hu", "close_hudx", "", "CLOSE_HUD"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(name, {{"machineId", "m"}, {"sessionId", "s"}}), refused("Command " + std::string(name) + " not found"));
  }
}

TEST_F(Dispatch, ArgumentsAreReadInOrderWithTheReadersMessages) {
  struct Case {
    const char* name;
    json arguments;
    const char* error;
  };
  // Reading stops at the first bad argument: with no arguments at all, `close_hud` reports
  // machineId and says nothing of sessionId. An integer outside the range is an invalid value (-1
  // for u64), while another kind of number is an invalid type (1.5). A bad element is reported
  // under its list's key, and a null counts as present but of the wrong type, not as missing.
  const Case cases[] = {
      {"close_hud", {{"machineId", "m1"}},
       "invalid args `sessionId` for command `close_hud`: command close_hud missing required key sessionId"},
      {"close_hud", json::object(),
       "invalid args `machineId` for command `close_hud`: command close_hud missing required key machineId"},
      {"close_hud", {{"machineId", 5}, {"sessionId", "s"}},
       "invalid args `machineId` for command `close_hud`: invalid type: integer `5`, expected a string"},
      {"choose_attachments", {{"room", -1}, {"remaining", 10}},
       "invalid args `room` for command `choose_attachments`: invalid value: integer `-1`, expected u64"},
      {"choose_attachments", {{"room", 1.5}, {"remaining", 10}},
       "invalid args `room` for command `choose_attachments`: invalid type: floating point `1.5`, expected u64"},
      {"choose_attachments", {{"room", 1}},
       "invalid args `remaining` for command `choose_attachments`: command choose_attachments missing required key remaining"},
      {"read_dropped_images", {{"paths", {"a", 2}}},
       "invalid args `paths` for command `read_dropped_images`: invalid type: integer `2`, expected a string"},
      {"set_window_background", {{"theme", json()}},
       "invalid args `theme` for command `set_window_background`: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call(c.name, c.arguments), refused(c.error));
  }
}

// Without a `Backend` (start-up failed), its commands answer that before they read their arguments.
TEST_F(Dispatch, ACommandThatTakesTheBackendWithoutOneAnswersTheMissingState) {
  // The calls carry no arguments, so a command that read them first would complain of a missing
  // key instead.
  for (const char* name : {"bootstrap", "machine_group", "install_update", "open_link_window", "open_hud"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(name), refused("state `backend` is not managed by the application"));
  }
}

TEST_F(Dispatch, OnlyOurPagesInGrantedWindowsReachTheProgramOrTheShell) {
  struct Case {
    const char* window;
    const char* page;
  };
  // Each case breaks one half of the pair: a window without the grant on our page, or "main" on a
  // foreign page. The page must match in scheme, host and port, so a longer host that starts with
  // "localhost" and an added port both fail.
  const Case cases[] = {
      {"link-viewer", kOurPage},
      {"main", "http://127.0.0.1:43121/index.html"},
      {"main", "pelorin://localhost.evil/index.html"},
      {"main", "pelorin://localhost:1/index.html"},
      {"main", "pelorin-fatal://localhost/"},
      {"mainx", kOurPage},
      {"hud", kOurPage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " " + c.page);
    // One command of the program and one operation of the shell, because both have to pass the
    // same admission.
    EXPECT_EQ(call("set_window_background", {{"theme", "graphite"}}, c.window, c.page), refused("operation not allowed"));
    EXPECT_EQ(call("shell:app.version", json::object(), c.window, c.page), refused("operation not allowed"));
  }
  // The fixture's handler counts the calls it gets, so zero shows that the refusals came before
  // the dispatcher and not from it.
  EXPECT_EQ(handled_, 0);
  // A HUD panel's page has the grant of the main window.
  EXPECT_EQ(call("shell:app.version", json::object(), "hud-m1-s1"), json({{"ok", true}, {"value", "0.8.57"}}));
}

TEST_F(Dispatch, TheShellAnswersTheOperationsItGrantsAndRefusesTheRest) {
  EXPECT_EQ(call("shell:app.name"), json({{"ok", true}, {"value", "pelorin sh"}}));
  EXPECT_EQ(call("shell:app.identifier"), json({{"ok", true}, {"value", "io.pelorin.sh"}}));
  // A granted operation without a result still answers ok, with a null value.
  for (const auto& url : {"https://example.test/a", "http://example.test/", "mailto:a@example.test", "tel:+100"}) {
    EXPECT_EQ(call("shell:opener.open_url", {{"url", url}}), json({{"ok", true}, {"value", nullptr}}));
  }
  EXPECT_EQ(opener_->opened(),
            (std::vector<std::string>{"https://example.test/a", "http://example.test/", "mailto:a@example.test", "tel:+100"}));
  // Schemes are compared case-sensitively, so "HTTPS:" is refused although "https:" opens.
  for (const auto& url : {"ftp://example.test/", "file:///etc/passwd", "HTTPS://example.test/", "javascript:1"}) {
    EXPECT_EQ(call("shell:opener.open_url", {{"url", url}}), refused("operation not allowed")) << url;
  }
  // Names under "shell:" are settled by the shell even when it does not grant them; they do not
  // fall through to the dispatcher's "not found" answer.
  for (const char* name : {"shell:updater.check", "shell:global_shortcut.register", "shell:window.close", "shell:"}) {
    EXPECT_EQ(call(name), refused("operation not allowed")) << name;
  }
  // Still the four addresses opened above: the refused ones never got to the opener.
  EXPECT_EQ(opener_->opened().size(), 4u);
  EXPECT_EQ(handled_, 0);
}

}  // namespace
