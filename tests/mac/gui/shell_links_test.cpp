// Link clicks in a page of the shell, made as a user makes them (XTest), that the opener intercepts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mac/gui/native.hpp"
#include "tests/support/mac/gui/recording_opener.hpp"
#include "tests/support/mac/gui/running_shell.hpp"
#include "tests/support/mac/gui/x_display.hpp"

namespace mac::gui {
namespace {

using test_support::mac::gui::RecordingOpener;
using test_support::mac::gui::RunningShell;
using test_support::mac::gui::XDisplay;
using test_support::mac::gui::fixture_url;
using test_support::mac::gui::kFixtureOrigin;
using test_support::mac::gui::fixture_window;
using test_support::mac::gui::serve_fixture;
class LinkClicks : public ::testing::Test {
 protected:
  LinkClicks()
      : shell_([this](mac::gui::Application& application) {
          serve_fixture(application, "links.html");
          // Links of the page in a window without the grant: the opener serves every page. That
          // window's filter writes down the navigations its page starts, and lets none leave it.
          auto viewer = fixture_window("link-viewer", fixture_url("links.html"));
          viewer.navigation_filter = [this](std::string_view url) {
            if (url.starts_with(kFixtureOrigin)) return true;
            opener_->open_url("navigated " + std::string(url));
            return false;
          };
          application.add_window(std::move(viewer));
          application.set_opener(opener_);
        }) {
    shell_.wait_for_title("main", "links");
    shell_.wait_for_title("link-viewer", "links");
  }

  // Clicks the middle of the element, with these keys held.
  void click(const std::string& label, const std::string& id, const std::vector<std::string>& held = {}) {
    const auto box = nlohmann::json::parse(shell_.evaluate(
        label, "JSON.stringify(document.getElementById('" + id + "').getBoundingClientRect())"));
    int view_x = 0;
    int view_y = 0;
    shell_.with([&](mac::gui::Application& application) {
      const auto window = application.window(label);
      gtk_widget_translate_coordinates(GTK_WIDGET(mac::gui::native_web_view(*window)),
                                       GTK_WIDGET(mac::gui::native_window(*window)), 0, 0, &view_x, &view_y);
    });
    const auto frame = display_.geometry(shell_.x_window(label));
    display_.click(frame.x + view_x + int(box["x"].get<double>() + box["width"].get<double>() / 2),
                   frame.y + view_y + int(box["y"].get<double>() + box["height"].get<double>() / 2), held);
  }

  std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
  RunningShell shell_;
  XDisplay display_;
};

TEST_F(LinkClicks, ABlankTargetOrControlOrShiftSendsWebAndMailLinksToTheOpener) {
  struct Case {
    const char* link;
    std::vector<std::string> held;
    const char* opened;
  };
  const Case cases[] = {
      {"blank-https", {}, "https://example.test/blank"},
      {"plain-http", {"Control_L"}, "http://example.test/plain"},
      {"plain-mailto", {"Shift_L"}, "mailto:someone@example.test"},
  };
  std::size_t count = 0;
  for (const char* label : {"main", "link-viewer"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(label) + " " + c.link);
      click(label, c.link, c.held);
      const auto opened = opener_->wait_for(++count);
      ASSERT_EQ(opened.size(), count);
      EXPECT_EQ(opened.back(), c.opened);
    }
  }
  EXPECT_EQ(shell_.window_url("main"), fixture_url("links.html"));
}

TEST_F(LinkClicks, OtherClicksAreLeftToThePage) {
  struct Case {
    const char* link;
    std::vector<std::string> held;
  };
  const Case cases[] = {
      {"blank-ftp", {}},                   // not a web or mail address
      {"handled", {}},                     // the page took the click itself
      {"blank-https", {"Alt_L"}},          // Option
  };
  std::size_t count = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    click("link-viewer", c.link, c.held);
    // An intercepted click on another link after it: the opener sees the two in order, so it has seen
    // this one.
    click("link-viewer", "plain-mailto", {"Shift_L"});
    const auto opened = opener_->wait_for(++count);
    ASSERT_EQ(opened.size(), count) << testing::PrintToString(opened);
    EXPECT_EQ(opened.back(), "mailto:someone@example.test") << testing::PrintToString(opened);
  }
  // A plain click on a link is the page's own navigation.
  click("link-viewer", "plain-http");
  const auto opened = opener_->wait_for(++count);
  ASSERT_EQ(opened.size(), count) << testing::PrintToString(opened);
  EXPECT_EQ(opened.back(), "navigated http://example.test/plain") << testing::PrintToString(opened);
}

TEST_F(LinkClicks, AScriptsClickIsNotAUsersClick) {
  shell_.evaluate("main", "document.getElementById('blank-https').click(); 1");
  click("main", "plain-mailto", {"Shift_L"});
  EXPECT_EQ(opener_->wait_for(1), std::vector<std::string>{"mailto:someone@example.test"});
}

}  // namespace
}  // namespace mac::gui
