// The desktop's own window hooks on a running shell: the window commands, the menu bar and the fatal
// screen, with the desktop's dispatcher, menu and set-up step.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>

#include "app/commands/dispatch.hpp"
#include "app/desktop/backend.hpp"
#include "app/fatal/page.hpp"
#include "app/fatal/setup.hpp"
#include "app/menu/menu.hpp"
#include "app/shell/gui_app_handle.hpp"
#include "base/async/runtime.hpp"
#include "mac/gui/native.hpp"
#include "tests/app/shell/desktop_fixture.hpp"
#include "tests/support/app/desktop/fake_admin_server.hpp"
#include "tests/support/app/desktop/fake_native.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/mac/gui/running_shell.hpp"
#include "tests/support/mac/gui/scripted_dialogs.hpp"
#include "tests/support/mac/gui/x_display.hpp"
#include "tests/support/store/memory_secret_store.hpp"

namespace shell_test {
namespace {

using test_support::mac::gui::Image;
using test_support::mac::gui::RunningShell;
using test_support::mac::gui::ScriptedDialogs;
using test_support::mac::gui::XDisplay;
using test_support::mac::gui::fixture_window;
// The background for any theme but the exact "graphite", as 0xRRGGBB.
constexpr std::uint32_t kDefault = 0x0b0c0e;
constexpr std::uint32_t kGraphite = 0x1c1c1c;

// Puts the real dispatcher, menu and set-up step on a running shell, with fakes for the service,
// the secret store, the native pieces and the dialogs. A test passes configure() to the shell's
// first step and, if it needs a back end, connect() to its second.
class DesktopHooks : public ::testing::Test {
 protected:
  // The desktop's dispatcher and menu on the fixture front end.
  void configure(mac::gui::Application& application) {
    serve_desktop_fixture(application);
    application.set_dialogs(dialogs_);
    // The context gets no update settings or back end here; the back end is found later in the
    // application's state, once a set-up step has stored it.
    application.set_command_handler(app::commands::dispatcher(
        application, {.application = application.reference(),
                      .app = app::shell::gui_app_handle(application.reference()),
                      .executor = runtime_.executor()}));
    // The menu callback holds `this` for the runtime's executor, so the fixture must outlive the
    // shell. The shell is a local of each test body and therefore goes first.
    application.set_menu(*app::menu::build_menu_bar("pelorin sh"),
                         [this](mac::gui::Application& shell, std::string_view item) {
                           app::menu::on_menu_item(shell, item, runtime_.executor());
                         });
  }

  // Calls the command from the page and returns the answer, which the page writes into its title.
  // The title is the only channel back, as evaluate() does not wait for the call.
  std::string set_theme(RunningShell& shell, const std::string& theme) {
    shell.evaluate("main", "document.title = 'pending'; 1");
    // Without this wait the title of the previous call could be taken for the new answer.
    shell.wait_for_title("main", "pending");
    shell.evaluate("main", "call('set_window_background', {theme: '" + theme + "'}); 1");
    return shell.wait_for_title("main", [](const std::string& title) { return title != "pending"; });
  }

  // The set-up step of a start that connects, to the fake admin service.
  void connect(mac::gui::Application& application) {
    // The opener returns either a back end, which the step stores in the application's state, or
    // an error text, which leads to the fatal screen.
    app::fatal::setup_step(application, [&] {
      app::desktop::Timings quiet;
      // One hour between polls keeps periodic requests out of the list that the tests read.
      quiet.poll = std::chrono::hours(1);
      return app::desktop::Backend::open(app::shell::gui_app_handle(application.reference()), native_.native(),
                                         {.socket = folder_ / "code-service.sock", .secrets = secrets_,
                                          .executor = runtime_.executor(), .timings = quiet});
    });
  }

  // The order of these members matters: the folder must exist before the service makes its socket
  // in it. Destruction runs backwards, so the runtime ends before the native fakes, the secrets,
  // the service and the folder.
  test_support::TempDir folder_;
  test_support::desktop::FakeAdminServer service_{folder_ / "code-service.sock"};
  // The key must be in the store before connect() opens the back end.
  std::shared_ptr<test_support::MemorySecretStore> secrets_ = [] {
    auto secrets = std::make_shared<test_support::MemorySecretStore>();
    secrets->put("relay-master-key", "k1");
    return secrets;
  }();
  test_support::desktop::FakeNative native_;
  base::async::Runtime runtime_{2};
  std::shared_ptr<ScriptedDialogs> dialogs_ = std::make_shared<ScriptedDialogs>();
};

constexpr const char* kBootstrap =
    R"({"token":"k1","port":4321,"localUrl":"http://127.0.0.1:4321","remoteUrls":[],"piPath":"/p","serverReady":true})";

// Sets one theme after another and checks the colour three ways: the window's setting, the web
// view's setting and a pixel on the screen. The name must match exactly, so neither case nor a
// leading space is forgiven.
TEST_F(DesktopHooks, TheWindowBackgroundFollowsOnlyTheExactGraphiteTheme) {
  RunningShell shell([&](mac::gui::Application& application) {
    configure(application);
  });
  shell.wait_for_title("main", "fixture");
  XDisplay display;
  // The X window is looked up after the page has loaded, so that it is already there to be
  // captured.
  const auto window = shell.x_window("main");
  // The fixture page draws nothing but a mark at its top left corner: the rest is the web view's colour.
  const auto shows = [&](std::uint32_t colour) {
    // Samples the middle column 20 pixels above the bottom edge, far from the mark. It waits for a
    // matching image, as painting follows the command's answer with a delay.
    return display.wait_for_image(window, [&](const Image& image) {
      return image.pixel(image.width / 2, image.height - 20) == colour;
    }, std::chrono::seconds(10)).has_value();
  };
  // Checked before a theme is set, so the changes below start from a third colour.
  EXPECT_TRUE(shows(0x204060)) << "the window's own colour";

  struct Case {
    const char* theme;
    std::uint32_t colour;
  };
  // Graphite stands between two near misses, so "Graphite" and " graphite" must each really change
  // the colour back. The last two cases keep the default that is already showing.
  const Case cases[] = {{"graphite", kGraphite}, {"Graphite", kDefault}, {"graphite", kGraphite},
                        {" graphite", kDefault}, {"dark", kDefault},     {"system", kDefault}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.theme);
    EXPECT_EQ(set_theme(shell, c.theme), R"({"ok":true,"value":null})");
    // Splits 0xRRGGBB by keeping the low byte after each shift: 0x0b0c0e gives 11, 12 and 14, with
    // full opacity.
    const mac::gui::Rgba expected{std::uint8_t(c.colour >> 16), std::uint8_t(c.colour >> 8), std::uint8_t(c.colour), 255};
    shell.with([&](mac::gui::Application& application) {
      EXPECT_EQ(application.window("main")->background(), expected);
      EXPECT_EQ(application.window("main")->web_view_background(), expected);
    });
    EXPECT_TRUE(shows(c.colour));
  }
}

// The labels of a GTK menu's items, in order ("-" for a separator).
std::vector<std::string> item_labels(GtkWidget* menu) {
  std::vector<std::string> labels;
  // GTK hands over the list but not the widgets in it: the list is freed below, and the items stay
  // with the menu.
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* child = children; child != nullptr; child = child->next) {
    GtkWidget* item = GTK_WIDGET(child->data);
    // A separator has no label to read, so it is told apart first.
    labels.push_back(GTK_IS_SEPARATOR_MENU_ITEM(item) ? "-" : gtk_menu_item_get_label(GTK_MENU_ITEM(item)));
  }
  g_list_free(children);
  return labels;
}

// Returns the bar at the top of the window's column, or null if the first child is something else.
// The column must have at least one child. The widget still belongs to the window.
GtkWidget* menu_bar_of(mac::gui::Window& window) {
  GtkWidget* column = gtk_bin_get_child(GTK_BIN(mac::gui::native_window(window)));
  GList* children = gtk_container_get_children(GTK_CONTAINER(column));
  GtkWidget* bar = GTK_IS_MENU_BAR(children->data) ? GTK_WIDGET(children->data) : nullptr;
  g_list_free(children);
  return bar;
}

// Reads the menu as GTK holds it, then activates the second entry as a user would and looks for
// the dialog that the check ends in.
TEST_F(DesktopHooks, TheApplicationMenuOffersTheUpdateCheckSecondAndStartsIt) {
  RunningShell shell([&](mac::gui::Application& application) { configure(application); });
  // Found in one visit to the application and used in later ones; the menu owns it, so it is valid
  // only while the shell runs.
  GtkWidget* update = nullptr;
  shell.with([&](mac::gui::Application& application) {
    GtkWidget* bar = menu_bar_of(*application.window("main"));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(item_labels(bar), (std::vector<std::string>{"pelorin sh", "Edit", "Window"}));
    GList* entries = gtk_container_get_children(GTK_CONTAINER(bar));
    // The first entry of the bar is the application's own menu; its submenu holds the items.
    GtkWidget* application_menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(entries->data));
    g_list_free(entries);
    EXPECT_EQ(item_labels(application_menu),
              (std::vector<std::string>{"About pelorin sh", "Check for Updates\u2026", "-", "Quit pelorin sh"}));
    GList* items = gtk_container_get_children(GTK_CONTAINER(application_menu));
    // Counted from zero, so 1 is the second item, "Check for Updates…".
    update = GTK_WIDGET(g_list_nth_data(items, 1));
    g_list_free(items);
  });
  // Two separate choices, each of which must start its own check and end in its own dialog.
  shell.with([&](mac::gui::Application&) { gtk_menu_item_activate(GTK_MENU_ITEM(update)); });
  shell.with([&](mac::gui::Application&) { gtk_menu_item_activate(GTK_MENU_ITEM(update)); });
  // The checks run on the runtime's executor, so their dialogs appear some time after the
  // activation returns.
  const auto shown = dialogs_->wait_for_messages(2);
  ASSERT_EQ(shown.size(), 2u) << "one check per choice";
  for (const auto& dialog : shown) {
    EXPECT_EQ(dialog.title, "Software Update");
    // The reason after the colon is left open; this test is about the menu, not the cause.
    EXPECT_TRUE(dialog.message.starts_with("pelorin sh could not check for updates: ")) << dialog.message;
    EXPECT_EQ(dialog.kind, mac::gui::MessageKind::error);
  }
}

// Lets the set-up step fail with a reason full of HTML characters, and checks that it is shown as
// text and that the page it appears on can run no command.
TEST_F(DesktopHooks, AFailedStartShowsTheReasonOnTheFatalScreenAndStoresNoBackend) {
  RunningShell shell([&](mac::gui::Application& application) {
    configure(application);
    // The fatal page is served under its own scheme, which must be registered before the set-up
    // step sends the window there.
    application.register_scheme(app::fatal::kScheme, app::fatal::scheme_handler);
  }, [](mac::gui::Application& application) {
    // Two leading spaces and a final newline are trimmed, while the markup characters must
    // survive: the page's source holds them escaped, and textContent gives back <b>&"' as it was.
    app::fatal::setup_step(application, [] { return std::unexpected(std::string("  <b>&\"'\n")); });
  });
  EXPECT_EQ(shell.wait_for_title("main", "pelorin sh could not start"), "pelorin sh could not start");
  EXPECT_EQ(shell.window_url("main"), app::fatal::kUrl);
  EXPECT_EQ(shell.evaluate("main", "document.querySelector('code').textContent"), "<b>&\"'");
  EXPECT_EQ(shell.evaluate("main", "document.querySelector('h1').textContent"), "pelorin sh could not start");
  // Looks at the source as well, since textContent alone would not show how each character was
  // escaped.
  EXPECT_NE(app::fatal::page().find("<code>&lt;b&gt;&amp;&quot;&#39;</code>"), std::string::npos);
  // The fatal screen is not a page of ours: it reaches no command.
  EXPECT_EQ(shell.evaluate("main", "typeof window.pelorin.invoke"), "function");
  // The rejection is written into the title, where the test can wait for it; the trailing 1 gives
  // evaluate() a plain result.
  shell.evaluate("main", "window.pelorin.invoke('set_window_background', {theme: 'graphite'})"
                         ".catch((error) => { document.title = error; }); 1");
  EXPECT_EQ(shell.wait_for_title("main", "operation not allowed"), "operation not allowed");
  shell.with([](mac::gui::Application& application) {
    EXPECT_EQ(application.state().find<app::desktop::Backend>(), nullptr);
    app::menu::on_run_event(application, mac::gui::RunEvent::exit);  // finds nothing to stop
  });
}

// A start that connects: the set-up step stores the back end, whose native pieces the exit event then
// takes down, while the service it talks to is left alone.
TEST_F(DesktopHooks, TheExitEventStopsTheStoredBackEndAndNotTheService) {
  // Opening the back end asks for the bootstrap during the set-up step, so the answer must be
  // scripted before the shell starts.
  service_.script("GET", "bootstrap", {test_support::desktop::json_answer(200, kBootstrap)});
  RunningShell shell([&](mac::gui::Application& application) {
    configure(application);
    application.set_run_event_handler(app::menu::on_run_event);
  }, [&](mac::gui::Application& application) { connect(application); });
  shell.with([](mac::gui::Application& application) {
    EXPECT_NE(application.state().find<app::desktop::Backend>(), nullptr);
  });
  // Opening the back end registered the hot keys and gave the HUD its handler; the same objects
  // are looked at again after the exit.
  EXPECT_TRUE(native_.hot_keys->registered());
  EXPECT_TRUE(native_.hud->has_handler());
  EXPECT_EQ(native_.hud->closes(), 0);

  // Returns the exit code once the shell has ended, so the teardown can be checked straight away.
  EXPECT_EQ(shell.exit(), 0);
  EXPECT_FALSE(native_.hot_keys->registered());
  EXPECT_EQ(native_.hot_keys->unregistrations(), 1);
  EXPECT_FALSE(native_.hud->has_handler());
  EXPECT_EQ(native_.hud->closes(), 1);
  // No request may have a path with "stop" in it: quitting the desktop leaves the service and its
  // agents running.
  for (const auto& request : service_.requests()) {
    EXPECT_EQ(request.target.find("stop"), std::string::npos) << request.target;
  }
}

// Page loads that each window's web view starts, counted on the GUI thread.
struct LoadCounts {
  // Held both by the signal handler that counts and by the test that reads.
  std::mutex lock;
  std::map<std::string, int> started;
};

// Counts loads from the moment of the call. `counts` must outlive the window's web view, because
// the handler keeps a pointer to it.
void count_loads(mac::gui::Window& window, LoadCounts& counts) {
  struct Watch {
    LoadCounts* counts;
    std::string label;
  };
  // The signal connection owns the Watch: its destroy function deletes it when the handler is
  // disconnected or the web view goes away.
  g_signal_connect_data(mac::gui::native_web_view(window), "load-changed",
                        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                          auto& watch = *static_cast<Watch*>(data);
                          // WebKit sends this signal at several stages of one load; counting only
                          // the start makes one reload count as one.
                          if (event != WEBKIT_LOAD_STARTED) return;
                          std::lock_guard hold(watch.counts->lock);
                          ++watch.counts->started[watch.label];
                        }),
                        new Watch{&counts, window.label()},
                        +[](gpointer data, GClosure*) { delete static_cast<Watch*>(data); }, GConnectFlags(0));
}

// After a removal the service holds a new relay key, so the pages start again: the main window and the
// link viewer reload once the page has its answer, a HUD panel does not, and a failed removal reloads
// nothing.
TEST_F(DesktopHooks, AMachinesRemovalReloadsTheWindowsButNotTheHudPanelsAfterItsAnswer) {
  using test_support::desktop::json_answer;
  service_.script("GET", "bootstrap", {json_answer(200, kBootstrap)});
  // Declared before the shell so that it is destroyed after it, and the handlers never point to a
  // dead object.
  LoadCounts loads;
  RunningShell shell([&](mac::gui::Application& application) {
    configure(application);
    application.add_window(fixture_window("link-viewer", desktop_fixture_url("index.html")));
    application.add_window(fixture_window("hud-m1-s1", desktop_fixture_url("index.html")));
  }, [&](mac::gui::Application& application) { connect(application); });
  const std::vector<std::string> labels = {"main", "link-viewer", "hud-m1-s1"};
  // The first loads must be over before the watchers are connected, or they would be counted as
  // reloads.
  for (const auto& label : labels) shell.wait_for_title(label, "fixture");
  shell.with([&](mac::gui::Application& application) {
    for (const auto& label : labels) count_loads(*application.window(label), loads);
  });
  for (const auto& label : labels) {
    // Marks the document now loaded. A reload brings back "fixture", so "before" means that the
    // same document is still there.
    shell.evaluate(label, "document.title = 'before'; 1");
    shell.wait_for_title(label, "before");
  }

  // Delivers the command as if the main page had called it, and returns the reply's text or "no
  // answer" after 20 seconds.
  const auto remove = [&]() {
    // Shared with the reply callback, which may still be called after the wait has been given up.
    auto answered = std::make_shared<std::promise<std::string>>();
    auto answer = answered->get_future();
    shell.with([&](mac::gui::Application& application) {
      application.deliver_call({.name = "remove_machine",
                                .arguments = {{"machineId", "m2"}},
                                .window = "main",
                                .reply = mac::gui::Reply([answered](std::string text) { answered->set_value(std::move(text)); })},
                               desktop_fixture_url("index.html"));
    });
    return answer.wait_for(std::chrono::seconds(20)) == std::future_status::ready ? answer.get() : "no answer";
  };
  // The failed removal comes first: had it reloaded a window, the title check and the counts below
  // would show it.
  service_.script("POST", "group/remove/m2", {json_answer(404, R"({"error":"machine m2 is not in this group"})")});
  EXPECT_EQ(remove(), R"({"ok":false,"error":"machine m2 is not in this group"})");
  service_.script("POST", "group/remove/m2",
                  {json_answer(200, R"({"machineId":"m1","machineName":"Mac","machines":[]})")});
  EXPECT_EQ(remove(), R"({"ok":true,"value":{"machineId":"m1","machineName":"Mac","machines":[]}})");
  // Read right after the reply, while the old document is still in place; a reload before the
  // answer would lose the page's pending call.
  EXPECT_EQ(shell.evaluate("main", "document.title"), "before") << "the answer comes first";

  // The reloaded page sets its own title again, which shows that the reload finished.
  EXPECT_EQ(shell.wait_for_title("main", "fixture"), "fixture");
  EXPECT_EQ(shell.wait_for_title("link-viewer", "fixture"), "fixture");
  EXPECT_EQ(shell.evaluate("hud-m1-s1", "document.title"), "before");
  shell.with([&](mac::gui::Application&) {
    std::lock_guard hold(loads.lock);
    // The whole map is compared: one load each for the two windows over both removals, and no
    // entry for the HUD panel.
    EXPECT_EQ(loads.started, (std::map<std::string, int>{{"main", 1}, {"link-viewer", 1}}));
  });
}

}  // namespace
}  // namespace shell_test
