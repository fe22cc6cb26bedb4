// The link viewer: addresses refused before any window opens, and on a running shell the one window,
// a child of the main window, whose pages cannot lead to other schemes or to the relay's port. The web
// pages are a fake site on 127.0.0.1; a second fake stands where the relay listens.
#include <gtest/gtest.h>

#include <future>

#include "app/commands/dispatch.hpp"
#include "app/commands/link_window.hpp"
#include "app/shell/gui_app_handle.hpp"
#include "mac/gui/native.hpp"
#include "tests/app/shell/command_calls.hpp"
#include "tests/app/shell/desktop_fixture.hpp"
#include "tests/support/base/http/scripted_service.hpp"
#include "tests/support/mac/gui/running_shell.hpp"

namespace shell_test {
namespace {

using test_support::mac::gui::RunningShell;
using nlohmann::json;

class LinkRefusals : public CommandCalls {};

TEST_F(LinkRefusals, LinksOutsideOrdinaryWebPagesAreRefusedBeforeAnyWindowOpens) {
  use_backend();
  struct Case {
    const char* url;
    const char* error;
  };
  const Case cases[] = {
      {"ftp://host/x", "that link cannot be opened here"},
      {"file:///etc/passwd", "that link is not a URL"},
      {"file://host/etc/passwd", "that link cannot be opened here"},
      {"https://", "that link is not a URL"},
      {"example", "that link is not a URL"},
      {"mailto:a@example.com", "that link is not a URL"},
      {"http://host:65536/", "that link is not a URL"},
      {"http://example.com:4321/", "that link cannot be opened here"},
      {"https://10.0.0.7:4321/a", "that link cannot be opened here"},
      {"http://localhost:4321/", "that link cannot be opened here"},
      {"http://pelorin.localhost:3000/", "that link cannot be opened here"},
      {"http://127.0.0.1:4321\\@example.com/", "that link cannot be opened here"},
      {"http://exa mple.com/", "URL host contains a forbidden character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto answer = call("open_link_window", {{"url", c.url}});
    EXPECT_EQ(answer, refused(c.error));
  }
}

class LinkViewer : public ::testing::Test {
 protected:
  LinkViewer()
      : backend_(dir_.path(), runtime_.executor(), relay_.port()),
        shell_([this](mac::gui::Application& application) {
          serve_desktop_fixture(application);
          application.set_command_handler(app::commands::dispatcher(
              application, {.application = application.reference(),
                            .app = app::shell::gui_app_handle(application.reference()),
                            .executor = runtime_.executor()}));
          application.state().manage(backend_.open());
        }) {
    shell_.wait_for_title("main", "fixture");
    shell_.with([](mac::gui::Application& application) {
      gtk_window_set_title(mac::gui::native_window(*application.window("main")), "pelorin sh");
    });
    const auto page = [](const std::string& title, const std::string& body) {
      return test_support::http::ScriptedAnswer{
          .status = 200, .headers = {{"content-type", "text/html"}},
          .body = "<html><head><title>" + title + "</title></head><body>" + body + "</body></html>", .delay = {}};
    };
    const std::string relay = "http://127.0.0.1:" + std::to_string(relay_.port());
    site_.answer("GET", "/one", page("one", "<a id=relay href='" + relay + "/'>r</a><a id=tricky href='" + relay +
                                               "\\@example.com/'>t</a><a id=mail href='mailto:a@example.com'>m</a>"
                                               "<a id=file href='file:///etc/hostname'>f</a><a id=two href='/two'>2</a>"));
    site_.answer("GET", "/two", page("two", ""));
    site_.answer("GET", "/three", page("three", ""));
    relay_.answer("GET", "/", page("relay", ""));
  }

  json open(const std::string& url) {
    auto answered = std::make_shared<std::promise<std::string>>();
    auto answer = answered->get_future();
    shell_.with([&](mac::gui::Application& application) {
      deliver(application, "open_link_window", {{"url", url}}, [answered](std::string text) { answered->set_value(std::move(text)); });
    });
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return "no answer";
    return json::parse(answer.get());
  }

  std::size_t link_windows() {
    std::size_t count = 0;
    shell_.with([&](mac::gui::Application& application) {
      for (const auto& window : application.windows()) count += window->label() == app::commands::kLinkWindow;
    });
    return count;
  }

  test_support::TempDir dir_;
  base::async::Runtime runtime_{2};
  test_support::http::ScriptedService site_;
  test_support::http::ScriptedService relay_;
  TestBackend backend_;
  RunningShell shell_;
};

TEST_F(LinkViewer, OneChildWindowShowsTheLinksAndItsPagesCannotLeaveTheWeb) {
  const json done = {{"ok", true}, {"value", nullptr}};
  ASSERT_EQ(open(site_.url() + "/one"), done);
  shell_.wait_for_title("link-viewer", "one");
  shell_.with([](mac::gui::Application& application) {
    GtkWindow* viewer = mac::gui::native_window(*application.window(app::commands::kLinkWindow));
    EXPECT_EQ(std::string(gtk_window_get_title(viewer)), "pelorin sh \u2014 Link");
    EXPECT_EQ(gtk_window_get_transient_for(viewer), mac::gui::native_window(*application.window("main")));
    int width = 0;
    int height = 0;
    gtk_window_get_default_size(viewer, &width, &height);
    EXPECT_EQ(width, 920);
    EXPECT_EQ(height, 680);
  });

  // Clicked in the page: each of these is cancelled, and the page stays; the ordinary link then goes.
  for (const char* link : {"relay", "tricky", "mail", "file"}) {
    shell_.evaluate("link-viewer", std::string("document.getElementById('") + link + "').click(); 1");
  }
  shell_.evaluate("link-viewer", "document.getElementById('two').click(); 1");
  shell_.wait_for_title("link-viewer", "two");
  EXPECT_EQ(relay_.requests().size(), 0u);
  shell_.evaluate("link-viewer", "location.href = 'http://127.0.0.1:" + std::to_string(relay_.port()) + "/'; 1");
  shell_.evaluate("link-viewer", "history.back(); 1");
  shell_.wait_for_title("link-viewer", "one");
  EXPECT_EQ(relay_.requests().size(), 0u);

  // A second link reuses the window.
  ASSERT_EQ(open(site_.url() + "/three"), done);
  shell_.wait_for_title("link-viewer", "three");
  EXPECT_EQ(link_windows(), 1u);
}

TEST_F(LinkViewer, ALinkToADevelopmentServerByTheNameLocalhostOpens) {
  const std::string local = "http://localhost:";
  ASSERT_EQ(open(local + std::to_string(site_.port()) + "/two"), (json{{"ok", true}, {"value", nullptr}}));
  shell_.wait_for_title("link-viewer", "two");

  // The relay's port stays out under that name too, opened or followed.
  const std::string relay = local + std::to_string(relay_.port()) + "/";
  EXPECT_EQ(open(relay), (json{{"ok", false}, {"error", "that link cannot be opened here"}}));
  shell_.evaluate("link-viewer", "location.href = '" + relay + "'; 1");
  shell_.evaluate("link-viewer", "location.href = '/three'; 1");
  shell_.wait_for_title("link-viewer", "three");
  EXPECT_EQ(relay_.requests().size(), 0u);
}

}  // namespace
}  // namespace shell_test
