// Bringing another application's window forward on a real X server, with and without a window
// manager, and the one connection of the process.
#include <gtest/gtest.h>

#include "mac/accessibility/accessibility.hpp"
#include "mac/windows/windows.hpp"
#include "mac/x11/connect_window_server.hpp"
#include "mac/x11/window_system.hpp"
#include "tests/support/mac/helper_window.hpp"
#include "tests/support/mac/x11_fixture.hpp"
#include "tests/support/mac/x_client.hpp"
#include "tests/support/mac/xvfb.hpp"

namespace mac::accessibility {
namespace {

using test_support::mac::HelperWindow;
using test_support::mac::WindowSettings;
using test_support::mac::Xvfb;

class X11FocusTest : public test_support::mac::X11Fixture {
 protected:
  // Windows differ only in title and x. At 10 and 200 with a width of 300 they overlap, from 200
  // to 310.
  std::unique_ptr<HelperWindow> show(const std::string& title, int x) {
    WindowSettings settings;
    settings.titled(title);
    settings.frame = {.x = x, .y = 50, .width = 300, .height = 200};
    return open_window(settings);
  }
  // Builds the target by hand instead of listing, so a test can pass a title the window does not
  // have. The other bounds must match those in show.
  static WindowTarget target_of(const HelperWindow& window, const std::string& title, int x) {
    return {.bundle_id = "", .title = title, .bounds = {static_cast<double>(x), 50, 300, 200},
            .window_id = window.window(), .pid = window.pid()};
  }

  // Has its own connection to the server, so it sees the real stacking, topmost first, whatever
  // system_ reports.
  test_support::mac::XClient observer_{server_.display()};
};

TEST_F(X11FocusTest, TheWindowComesToTheTopOfTheStack) {
  const auto back = show("Back", 10);
  const auto front = show("Front", 200);
  // The later window must start on top, or finding the other one there afterwards would prove
  // nothing.
  ASSERT_EQ(observer_.stacking().front(), front->window());

  const auto focused = focus_window(system_, target_of(*back, "Back", 10));
  ASSERT_TRUE(focused.has_value()) << focused.error().message();
  EXPECT_EQ(observer_.stacking().front(), back->window());
  // The window list has to agree with the server about what is in front.
  EXPECT_EQ(windows::front_window_outside_this_process(system_), back->window());
}

TEST_F(X11FocusTest, ATitleThatChangedStillFindsTheWindowByItsFrame) {
  const auto back = show("Renamed since", 10);
  const auto front = show("Front", 200);
  // No window has this title, and both belong to the same size and height on screen, so the x of
  // 10 is what tells them apart.
  ASSERT_TRUE(focus_window(system_, target_of(*back, "Listed title", 10)).has_value());
  EXPECT_EQ(observer_.stacking().front(), back->window());
}

TEST_F(X11FocusTest, AProcessWithoutWindowsHasNothingToFocus) {
  auto window = show("Gone", 10);
  // Taken before closing, so the target names a window and a process that had one.
  const auto target = target_of(*window, "Gone", 10);
  window->close();
  const auto focused = focus_window(system_, target);
  ASSERT_FALSE(focused.has_value());
  EXPECT_EQ(focused.error().message(), "The attached window is no longer available");
}

TEST_F(X11FocusTest, AWindowManagerThatOffersActivationIsAskedToActivate) {
  const auto back = show("Back", 10);
  const auto front = show("Front", 200);
  // From here the observer acts as the window manager, so focusing sends it a request instead of
  // raising the window directly.
  observer_.manage_windows();
  ASSERT_TRUE(focus_window(system_, target_of(*back, "Back", 10)).has_value());
  EXPECT_EQ(observer_.next_activation(), back->window());
  // The observer only receives the request and raises nothing, so the stack must be as it was.
  EXPECT_EQ(observer_.stacking().front(), front->window());  // what happens next is the manager's to say
}

TEST(ConnectWindowServerTest, OneConnectionForTheProcessMadeAgainAfterTheServerWentAway) {
  auto first_server = std::make_unique<Xvfb>();
  const auto first = x11::connect_window_server();
  ASSERT_NE(first, nullptr);
  // A second call while the connection is alive gives back the same one.
  EXPECT_EQ(x11::connect_window_server(), first);

  // The system is given the function and not a connection, so it can ask for a new one after the
  // old is lost.
  x11::XWindowSystem system(&x11::connect_window_server);
  // Ends the server while the connection is still held, so the next call meets a dead one.
  first_server.reset();
  // The server's going away ends nothing but the calls in hand.
  EXPECT_TRUE(system.window_list().empty());
  EXPECT_TRUE(first->lost());

  Xvfb second_server;
  WindowSettings settings;
  settings.titled("Later");
  HelperWindow window(second_server, settings);
  const auto second = x11::connect_window_server();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  // The same system object, not made anew, now sees the second server's only window.
  const auto listed = system.window_list();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].number, window.window());
}

}  // namespace
}  // namespace mac::accessibility
