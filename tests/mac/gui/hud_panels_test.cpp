// The HUD panels on a running shell under the test's X server: where new and reopened panels sit, what
// opening an open key does, the page's messages, closing, and the notifications of each change.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "mac/gui/hud_panels.hpp"
#include "mac/gui/main_context.hpp"
#include "mac/gui/native.hpp"
#include "mac/hud/frames.hpp"
#include "tests/support/base/eventually.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/mac/gui/gui_thread.hpp"
#include "tests/support/mac/gui/running_shell.hpp"
#include "tests/support/mac/gui/x_display.hpp"

namespace mac::gui {
namespace {

using test_support::mac::gui::Geometry;
using test_support::mac::gui::RunningShell;
using test_support::mac::gui::XDisplay;
using test_support::mac::gui::fixture_url;
using test_support::mac::gui::post_to_gui;
using test_support::mac::gui::serve_fixture;
using mac::MacError;
using mac::hud::HudOpenRequest;
using mac::hud::HudWindow;

struct Change {
  std::string key;
  bool open;
  bool from_main_thread;
  bool operator==(const Change&) const = default;
};

// The notifications, as the desktop back end's handler would get them.
class Changes {
 public:
  void record(const std::string& key, bool open) {
    std::lock_guard hold(lock_);
    changes_.push_back({key, open, mac::gui::on_main_thread()});
    arrived_.notify_all();
  }
  // The first `count` notifications, once they have come.
  std::vector<Change> first(std::size_t count) {
    std::unique_lock hold(lock_);
    arrived_.wait_for(hold, test_support::kEventuallyLimit, [&] { return changes_.size() >= count; });
    return {changes_.begin(), changes_.begin() + static_cast<std::ptrdiff_t>(std::min(count, changes_.size()))};
  }
  std::size_t size() {
    std::lock_guard hold(lock_);
    return changes_.size();
  }

 private:
  std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<Change> changes_;
};

class HudPanelsTest : public ::testing::Test {
 protected:
  HudPanelsTest() {
    shell_.with([&](mac::gui::Application& application) { application_ = application.reference(); });
    panels_ = panels();
  }

  std::shared_ptr<mac::hud::HudPanels> panels(mac::Timings timings = {}) {
    auto made = mac::gui::hud_panels(application_, frames_file(), timings);
    made->set_change_handler([this](const std::string& key, bool open) { changes_.record(key, open); });
    return made;
  }

  std::filesystem::path frames_file() const { return dir_ / mac::hud::kFramesFileName; }

  static HudOpenRequest request(const std::string& session, const std::string& title = "chat") {
    return {.session_id = session, .machine_id = "m1", .title = title, .url = fixture_url("index.html")};
  }

  // The label of the panel window whose title is `title` - pelorin sh HUD.
  std::string label_of(const std::string& title) {
    std::string label;
    shell_.with([&](mac::gui::Application& application) {
      for (const auto& window : application.windows()) {
        GtkWindow* native = mac::gui::native_window(*window);
        if (native != nullptr && gtk_window_get_title(native) == title + " - pelorin sh HUD") label = window->label();
      }
    });
    return label;
  }

  Geometry frame_of(const std::string& title) { return x_.geometry(shell_.x_window(label_of(title))); }

  bool sits_at(const std::string& title, int x, int y) {
    return test_support::eventually([&] {
      const auto frame = frame_of(title);
      return frame.x == x && frame.y == y && frame.width == mac::hud::kPanelWidth &&
             frame.height == mac::hud::kPanelHeight;
    });
  }

  // Posts the message to the panel's handler, as the page does.
  void post(const std::string& title, const std::string& message) {
    const auto label = label_of(title);
    shell_.wait_for_title(label, "fixture");
    shell_.evaluate(label, "window.webkit.messageHandlers.pelorinHud.postMessage(" + message + "); 1");
  }

  test_support::TempDir dir_;
  RunningShell shell_{[](mac::gui::Application& application) { serve_fixture(application); }};
  mac::gui::ApplicationRef application_{{}};
  Changes changes_;
  std::shared_ptr<mac::hud::HudPanels> panels_;
  XDisplay x_;
};

TEST_F(HudPanelsTest, NewPanelsCascadeFromTheCentreAndAReopenedOneSitsWhereItWasLeft) {
  // The screen is the work area (no window manager): 1280 × 1024.
  for (int panel = 0; panel < 8; ++panel) {
    ASSERT_TRUE(panels_->open(request("s" + std::to_string(panel), "chat " + std::to_string(panel))).has_value());
  }
  EXPECT_TRUE(sits_at("chat 0", 280, 242));
  EXPECT_TRUE(sits_at("chat 1", 304, 266));
  EXPECT_TRUE(sits_at("chat 2", 328, 290));
  EXPECT_TRUE(sits_at("chat 7", 280, 242)) << "the eighth starts again at the centre";
  const auto label = label_of("chat 2");
  EXPECT_EQ(x_.minimum_size(shell_.x_window(label)), (std::pair{460, 240}));

  shell_.with([&](mac::gui::Application& application) {
    gtk_window_move(mac::gui::native_window(*application.window(label)), 50, 60);
  });
  const mac::hud::FrameStore frames(frames_file());
  ASSERT_TRUE(test_support::eventually([&] {
    return frames.saved("pelorin-sh-hud-m1-s2") == mac::hud::Frame{50, 60, 720, 540};
  }));
  ASSERT_TRUE(panels_->close("m1:s2").has_value());
  ASSERT_TRUE(panels_->open(request("s2", "chat 2")).has_value());
  EXPECT_TRUE(sits_at("chat 2", 50, 60));
}

TEST_F(HudPanelsTest, OpeningAnOpenKeyAnswersItsPanelWithoutReloadingAndNotifiesAgain) {
  const auto first = panels_->open({.session_id = " s1 ", .machine_id = "m1", .title = " ", .url = fixture_url("index.html")});
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, (HudWindow{.key = "m1:s1", .session_id = "s1", .machine_id = "m1", .title = "Agent chat"}));
  const auto label = label_of("Agent chat");
  ASSERT_FALSE(label.empty());
  shell_.wait_for_title(label, "fixture");
  shell_.evaluate(label, "document.title = 'before'; 1");
  shell_.wait_for_title(label, "before");

  // Neither the title nor the address of a second request is used; an invalid address goes unnoticed.
  const auto again = panels_->open({.session_id = "s1", .machine_id = "m1", .title = "other", .url = "::"});
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *first);
  shell_.with([&](mac::gui::Application& application) {
    EXPECT_FALSE(webkit_web_view_is_loading(mac::gui::native_web_view(*application.window(label))));
  });
  EXPECT_EQ(shell_.evaluate(label, "document.title"), "before");
  EXPECT_EQ(changes_.first(2), (std::vector<Change>{{"m1:s1", true, false}, {"m1:s1", true, false}}));
  EXPECT_EQ(panels_->list(), (std::vector<HudWindow>{*first}));
}

TEST_F(HudPanelsTest, ThePagesCloseMessageClosesThePanelAndOtherMessagesDoNothing) {
  ASSERT_TRUE(panels_->open(request("s1", "one")).has_value());
  for (const auto* ignored : {"{type: 5}", "'close'", "['close']", "{kind: 'close'}", "{type: 'drag'}", "{type: 'shrink'}"}) {
    post("one", ignored);
  }
  shell_.with([](mac::gui::Application&) {});  // what the messages posted to the main thread has run
  EXPECT_EQ(panels_->list()->size(), 1u);
  EXPECT_EQ(changes_.size(), 1u);

  post("one", "{type: 'close'}");
  EXPECT_EQ(changes_.first(2), (std::vector<Change>{{"m1:s1", true, false}, {"m1:s1", false, true}}));
  EXPECT_EQ(panels_->list(), std::vector<HudWindow>{});
}

TEST_F(HudPanelsTest, CloseTakesTheKeyAsGivenAndCloseAllClosesEachPanelOnce) {
  EXPECT_EQ(panels_->list(), std::vector<HudWindow>{});
  EXPECT_TRUE(panels_->close_all().has_value());
  for (const auto* session : {"s1", "s2", "s3"}) ASSERT_TRUE(panels_->open(request(session, session)).has_value());

  EXPECT_EQ(panels_->close(" m1:s1 ").error(), MacError(MacError::Unavailable{"HUD window is not open"}));
  EXPECT_EQ(panels_->close(" \t").error(), MacError(MacError::Failed{"HUD window key is required"}));
  EXPECT_EQ(panels_->open(request("s4", std::string(161, 'a'))).error(), MacError(MacError::Failed{"chat title is invalid"}));
  EXPECT_EQ(panels_->open({.session_id = "s4", .machine_id = "m1", .title = "t", .url = "not a url"}).error(),
            MacError(MacError::Failed{"machine address is invalid"}));
  ASSERT_TRUE(panels_->close("m1:s1").has_value());
  const auto listed = panels_->list();
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].key, "m1:s2");
  EXPECT_EQ((*listed)[1].key, "m1:s3");

  ASSERT_TRUE(panels_->close_all().has_value());
  EXPECT_EQ(panels_->list(), std::vector<HudWindow>{});
  const auto changes = changes_.first(6);
  EXPECT_EQ(std::vector<Change>(changes.begin() + 3, changes.end()),
            (std::vector<Change>{{"m1:s1", false, true}, {"m1:s2", false, true}, {"m1:s3", false, true}}));
  EXPECT_EQ(changes_.size(), 6u);

  // Without a handler panels still open and close, and nothing is told.
  panels_->set_change_handler(std::nullopt);
  ASSERT_TRUE(panels_->open(request("s5")).has_value());
  ASSERT_TRUE(panels_->close("m1:s5").has_value());
  EXPECT_EQ(changes_.size(), 6u);
}

// A caller that stopped waiting for the main thread gets its error, but the panel still opens later and
// the main thread tells of it, so the page's HUD state follows the panel.
TEST_F(HudPanelsTest, APanelThatOpensAfterItsCallerGaveUpIsStillAnnounced) {
  const auto impatient = panels(mac::Timings{.main_thread_wait = std::chrono::milliseconds(50)});
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::promise<void> holding;
  post_to_gui([gate, &holding] {
    holding.set_value();
    gate.wait();
  });
  holding.get_future().wait();

  const auto opened = impatient->open(request("late"));
  EXPECT_EQ(opened.error(), MacError(MacError::MainRunLoopNotRunning{"opening a HUD panel"}));
  release.set_value();
  EXPECT_EQ(changes_.first(1), (std::vector<Change>{{"m1:late", true, true}}));
  // This caller gives the main thread only 50 ms, which a loaded machine can miss, and a call it gave
  // up on still runs later, after the test. Asked again until one is answered, every call has run, the
  // ones before it on the main thread first.
  EXPECT_TRUE(test_support::eventually([&] {
    const auto listed = impatient->list();
    return listed.has_value() && listed->size() == 1u;
  }));
  EXPECT_TRUE(test_support::eventually([&] { return impatient->close_all().has_value(); }));
}

}  // namespace
}  // namespace mac::gui
