// The command bridge between pages and the program, on a real web view under the test's X server.
#include <gtest/gtest.h>

#include <atomic>

#include <nlohmann/json.hpp>

#include "tests/mac/gui/foreign_site.hpp"
#include "tests/support/mac/gui/running_shell.hpp"
#include "tests/support/mac/gui/scripted_dialogs.hpp"

namespace mac::gui {
namespace {

using test_support::mac::gui::RunningShell;
using test_support::mac::gui::ScriptedDialogs;
using test_support::mac::gui::fixture_url;
using test_support::mac::gui::fixture_window;
using test_support::mac::gui::serve_fixture;
using nlohmann::json;

// Answers "echo" with its arguments, "ordered" with a record whose members are not in byte order,
// "fail" with a failure, and "later" from another thread; counts the calls it took.
struct Program {
  // Atomic, since the count goes up wherever the bridge runs the handler while the test body reads
  // it.
  std::atomic<int> calls{0};

  // The handler keeps a pointer to this object, so the Program must outlive the shell. As a
  // fixture member it does, because each test's shell is a local that goes first. Returning false
  // says the name is not one of the program's; such a call is not counted.
  mac::gui::CommandHandler handler() {
    return [this](mac::gui::CommandCall& call) {
      if (call.name == "echo") {
        call.reply.resolve(call.arguments);
      } else if (call.name == "ordered") {
        // Given as text because a `json` object would sort its members, and the test checks that
        // "zeta" still comes before "alpha" on the page.
        call.reply.resolve_json(R"({"zeta":1,"alpha":[true,null]})");
      } else if (call.name == "fail") {
        call.reply.reject("it \"failed\"");
      } else if (call.name == "later") {
        // The reply is copied into the thread, which may still run after the handler has returned
        // and `call` is gone.
        std::thread([reply = call.reply] { reply.resolve("from a worker"); }).detach();
      } else if (call.name == "twice") {
        // Answers twice on purpose: the page must see the 1, and the 2 must change nothing.
        call.reply.resolve(1);
        call.reply.resolve(2);
      } else {
        return false;
      }
      ++calls;
      return true;
    };
  }
};

class Bridge : public ::testing::Test {
 protected:
  Program program_;
};

// The title that the page's script reported after the call.
std::string called(RunningShell& shell, const std::string& call, const std::string& label = "main") {
  // The title is reset first and the reset awaited. Otherwise the title left by an earlier call
  // would already differ from "pending" and be taken for this call's answer. The closing 1 gives
  // the script a plain value in place of whatever the call returns.
  shell.evaluate(label, "document.title = 'pending'; 1");
  shell.wait_for_title(label, "pending");
  shell.evaluate(label, call + "; 1");
  return shell.wait_for_title(label, [](const std::string& title) { return title != "pending"; });
}

TEST_F(Bridge, EachCallIsAnsweredOnceWithItsValueOrItsText) {
  RunningShell shell([&](mac::gui::Application& application) {
    serve_fixture(application);
    application.set_command_handler(program_.handler());
  });
  shell.wait_for_title("main", "fixture");
  struct Case {
    const char* call;
    const char* title;
  };
  // A call without arguments reaches the handler as an empty object. The handler knows no "shell:"
  // names, yet they are not reported as not found: the shell answers them itself, with a value or
  // a refusal.
  const Case cases[] = {
      {R"(call("echo", {a: 1, b: "x", c: [null]}))", R"({"ok":true,"value":{"a":1,"b":"x","c":[null]}})"},
      {R"(call("echo"))", R"({"ok":true,"value":{}})"},
      {R"(call("ordered"))", R"({"ok":true,"value":{"zeta":1,"alpha":[true,null]}})"},
      {R"(call("fail", {}))", R"({"ok":false,"error":"it \"failed\""})"},
      {R"(call("later", {}))", R"({"ok":true,"value":"from a worker"})"},
      {R"(call("twice", {}))", R"({"ok":true,"value":1})"},
      {R"(call("nope", {}))", R"({"ok":false,"error":"Command nope not found"})"},
      {R"(call("shell:app.version"))", R"({"ok":true,"value":"1.2.3"})"},
      {R"(call("shell:updater.check"))", R"({"ok":false,"error":"operation not allowed"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(called(shell, c.call), c.title);
  }
  // The page's own world holds no way to the native side but the bridge.
  EXPECT_EQ(shell.evaluate("main", "String(typeof window.webkit)"), "undefined");
  // The assignment must have no effect, so a page's script cannot put something else in the
  // bridge's place.
  EXPECT_EQ(shell.evaluate("main", "window.pelorin = 1; typeof window.pelorin.invoke"), "function");
}

TEST_F(Bridge, PagesNotOfOurOriginOrNotInAGrantedWindowReachNothing) {
  // Made before the shell, whose windows need its address. "/page" brings its own `call`, which
  // writes "resolved" or "rejected" into the title; "/frame" reports to its parent which of the
  // two objects it can see.
  ForeignSite site({{"/page", R"(<html><head><title>foreign</title></head><body><script>
      window.call = (name) => window.pelorin.invoke(name, {}).then(
        (value) => { document.title = "resolved " + JSON.stringify(value); },
        (error) => { document.title = "rejected " + error; });
    </script></body></html>)"},
                    {"/frame", R"(<html><body><script>
      parent.postMessage(typeof window.pelorin + " " + typeof window.webkit, "*");
    </script></body></html>)"}});
  RunningShell shell([&](mac::gui::Application& application) {
    serve_fixture(application, "frame.html?src=" + site.url("/frame"));
    application.set_command_handler(program_.handler());
    application.add_window(fixture_window("link-viewer", fixture_url("index.html")));
    application.add_window(fixture_window("hud-m1-s1", site.url("/page")));
  });

  // A frame of another origin inside our page has neither the bridge nor a handler.
  EXPECT_EQ(shell.wait_for_title("main", "undefined undefined"), "undefined undefined");

  // Our page in a window without the grant, and another origin's page in a window with it.
  shell.wait_for_title("link-viewer", "fixture");
  EXPECT_EQ(called(shell, R"(call("echo", {}))", "link-viewer"), R"({"ok":false,"error":"operation not allowed"})");
  shell.wait_for_title("hud-m1-s1", "foreign");
  // The refusal reads differently from the one above only because this page formats it itself.
  EXPECT_EQ(called(shell, R"(call("echo"))", "hud-m1-s1"), "rejected operation not allowed");
  EXPECT_EQ(called(shell, R"(call("shell:app.name"))", "hud-m1-s1"), "rejected operation not allowed");
  // Refused calls are stopped before the program's handler; even "echo", which it would have
  // answered, was not counted.
  EXPECT_EQ(program_.calls, 0);
}

TEST_F(Bridge, EventsReachTheGrantedPagesAsDomEvents) {
  RunningShell shell([&](mac::gui::Application& application) {
    serve_fixture(application);
    application.add_window(fixture_window("link-viewer", fixture_url("index.html")));
  });
  // Both pages listen, so silence in "link-viewer" means the event was not sent there, not that
  // nobody was listening.
  for (const char* label : {"main", "link-viewer"}) {
    shell.wait_for_title(label, "fixture");
    shell.evaluate(label, R"(window.addEventListener("pelorin:hud-changed", (event) => report(event.detail)); 1)");
  }
  shell.with([](mac::gui::Application& application) {
    application.emit("pelorin:hud-changed", json{{"key", "m1:s1"}, {"open", true}});
  });
  EXPECT_EQ(shell.wait_for_title("main", [](const std::string& t) { return t != "fixture"; }),
            R"({"key":"m1:s1","open":true})");
  // Looked at only after "main" has shown the event, when the emit has already been carried out.
  EXPECT_EQ(shell.evaluate("link-viewer", "document.title"), "fixture");
}

TEST_F(Bridge, ThePagesAlertIsANativeMessageDialog) {
  auto dialogs = std::make_shared<ScriptedDialogs>();
  RunningShell shell([&](mac::gui::Application& application) {
    serve_fixture(application);
    application.set_dialogs(dialogs);
  });
  shell.wait_for_title("main", "fixture");
  // The timeout lets this script return before `alert` holds the page up. "after" is reported only
  // once the dialog has been answered, and in quotes because `report` writes JSON.
  shell.evaluate("main", R"(setTimeout(() => { alert("hello <there>"); report("after"); }, 0); 1)");
  EXPECT_EQ(shell.wait_for_title("main", "\"after\""), "\"after\"");
  const auto shown = dialogs->wait_for_messages(1);
  ASSERT_EQ(shown.size(), 1u);
  // The angle brackets come through as plain text and are not read as markup.
  EXPECT_EQ(shown[0].message, "hello <there>");
  EXPECT_EQ(shown[0].title, test_support::mac::gui::fixture_app().name);
}

}  // namespace
}  // namespace mac::gui
