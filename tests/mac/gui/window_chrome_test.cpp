// The desktop's window chrome on a running shell under the test's X server: the global window hot key
// pressed through XTest with windows of another application on screen, the main window's rounded shape,
// and the link window attached as a child.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "mac/gui/child_window.hpp"
#include "mac/gui/main_window_corner.hpp"
#include "mac/gui/native.hpp"
#include "mac/gui/window_hot_key.hpp"
#include "mac/x11/window_system.hpp"
#include "tests/support/base/eventually.hpp"
#include "tests/support/mac/gui/running_shell.hpp"
#include "tests/support/mac/gui/suite.hpp"
#include "tests/support/mac/gui/x_display.hpp"
#include "tests/support/mac/helper_window.hpp"

namespace mac::gui {
namespace {

using test_support::mac::gui::RunningShell;
using test_support::mac::gui::XDisplay;
using test_support::mac::gui::fixture_url;
using test_support::mac::gui::fixture_window;
using test_support::mac::gui::serve_fixture;
using test_support::mac::gui::x_server;
using mac::MacError;

// The window numbers the hot key handed over.
class Presses {
 public:
  // The lock lets the hot key call this from one thread while the test waits in first() on
  // another; the notification wakes that wait so it can count again.
  void record(std::uint32_t window) {
    std::lock_guard hold(lock_);
    windows_.push_back(window);
    arrived_.notify_all();
  }
  // Waits until at least count presses have arrived or the time limit passes, then returns the
  // whole list, not just its first count entries. A timeout gives a shorter list and a surplus
  // press a longer one, so comparing the result with an exact list catches both.
  std::vector<std::uint32_t> first(std::size_t count) {
    std::unique_lock hold(lock_);
    arrived_.wait_for(hold, test_support::kEventuallyLimit, [&] { return windows_.size() >= count; });
    return windows_;
  }

 private:
  std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<std::uint32_t> windows_;
};

// Xlib's error handler is the process's: the shell's own display (its GL probe, say) can fail while
// the handler is set, so only the errors of the grabbing display are kept, and the others go on to
// the handler they were meant for.
Display* grabbing = nullptr;
// Filled in just after keep_error is installed, because XSetErrorHandler returns the old handler
// only then. An error of another display in between can find it null, which is why keep_error
// checks.
XErrorHandler others = nullptr;
int last_error = 0;
int keep_error(Display* display, XErrorEvent* error) {
  if (display != grabbing) return others != nullptr ? others(display, error) : 0;
  last_error = error->error_code;
  return 0;
}

// What another client of the display gets when it grabs Control+Alt+W (and lets it go again): 0 or
// the X error code.
int grab_as_another_client(Display* display, bool keep) {
  // Set before the handler goes in, so that keep_error can tell this display's errors from the
  // first one on.
  grabbing = display;
  const auto previous = XSetErrorHandler(keep_error);
  others = previous;
  last_error = 0;
  const KeyCode w = XKeysymToKeycode(display, XK_w);
  // The grab is for exactly these two modifiers. XGrabKey only queues the request and a refusal
  // comes back later as an error event, so the XSync must finish the round trip before last_error
  // is read.
  XGrabKey(display, w, ControlMask | Mod1Mask, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync);
  XSync(display, False);
  // Copied now, because the ungrab and its XSync below could still put another error in
  // last_error.
  const int error = last_error;
  // With keep the grab stays with this display's connection after the return, and the caller has
  // to ungrab the key.
  if (!keep) {
    XUngrabKey(display, w, ControlMask | Mod1Mask, DefaultRootWindow(display));
    XSync(display, False);
  }
  XSetErrorHandler(previous);
  return error;
}

// A bounding shape is a union of rectangles, so one that contains the point is enough. The right
// and bottom edges are exclusive: a rectangle with x 0 and width 10 holds x 9 but not x 10. An
// empty list holds no point.
bool shape_holds(Display* display, unsigned long window, int x, int y) {
  int count = 0;
  int ordering = 0;
  XRectangle* rectangles = XShapeGetRectangles(display, window, ShapeBounding, &count, &ordering);
  bool inside = false;
  for (int at = 0; at < count; ++at) {
    const auto& r = rectangles[at];
    inside = inside || (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height);
  }
  if (rectangles != nullptr) XFree(rectangles);
  return inside;
}

// Tells whether the window has a bounding shape of its own. Xlib writes through every pointer it
// is given, so the extents and the clip flag go to variables that are then left unread.
bool shaped(Display* display, unsigned long window) {
  Bool bounding = False;
  Bool clip = False;
  int ignored = 0;
  unsigned int size = 0;
  XShapeQueryExtents(display, window, &bounding, &ignored, &ignored, &size, &size, &clip, &ignored, &ignored, &size,
                     &size);
  return bounding != False;
}

test_support::mac::WindowSettings framed(test_support::mac::Frame frame) {
  test_support::mac::WindowSettings settings;
  settings.frame = frame;
  return settings;
}

// Each test gets its own shell and a separate X connection. Work on the shell's objects goes
// through shell_.with(), while x_ presses keys and reads window state from outside, so what it
// sees can lag behind a call and is polled for.
class WindowChrome : public ::testing::Test {
 protected:
  WindowChrome() {
    shell_.with([&](mac::gui::Application& application) { application_ = application.reference(); });
  }

  // Until the shell has handled every event the server has sent it so far.
  void settle() {
    // The order matters. The first sync makes the server finish the test's own requests, so their
    // events are on the way; the sync inside the shell then brings those over, and the loop
    // handles them until nothing is pending.
    XSync(x_.native(), False);
    shell_.with([](mac::gui::Application&) {
      gdk_display_sync(gdk_display_get_default());
      while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    });
  }

  // Declared first, so the shell is up before the other members are built and is destroyed after
  // them.
  RunningShell shell_{[](mac::gui::Application& application) { serve_fixture(application); }};
  // Starts empty and gets the real reference in the constructor body, where the running
  // application can be reached.
  mac::gui::ApplicationRef application_{{}};
  XDisplay x_;
};

TEST_F(WindowChrome, TheHotKeyHandsOverTheFrontWindowOfAnotherApplication) {
  const auto hot_keys = mac::gui::window_hot_keys(mac::x11::window_system());
  Presses presses;
  auto token = hot_keys->register_window_hot_key([&](std::uint32_t window) { presses.record(window); });
  ASSERT_TRUE(token.has_value()) << token.error().message();
  // The first token is still held here, so a second registration must fail even though it comes
  // from the same application.
  EXPECT_EQ(hot_keys->register_window_hot_key([](std::uint32_t) {}).error(),
            MacError(MacError::Failed{"Control-Option-W is already registered"}));

  // Only this application's window and a small one of another: nothing is handed over.
  test_support::mac::HelperWindow small(x_server(), framed({.x = 10, .y = 10, .width = 60, .height = 30}));
  x_.press({"Control_L", "Alt_L", "w"});
  // Without this the shell might handle the first press only after the larger window is up, and
  // hand over that window for it.
  settle();
  const test_support::mac::HelperWindow front(x_server(), framed({.x = 100, .y = 100, .width = 300, .height = 200}));
  x_.press({"Control_L", "Alt_L", "w"});
  // One entry proves two things: the second press found the 300 by 200 window, and the first
  // press, with just the 60 by 30 one there, handed over nothing.
  EXPECT_EQ(presses.first(1), std::vector<std::uint32_t>{front.window()});
  // With Caps Lock and with Num Lock on, the key is still the hot key.
  x_.press({"Caps_Lock"});
  // X matches a grab against the exact modifier state, and a lock that is on adds its own bit to
  // it. Each lock is pressed again afterwards, so that it is off for the next step.
  x_.press({"Control_L", "Alt_L", "w"});
  x_.press({"Caps_Lock"});
  x_.press({"Num_Lock"});
  x_.press({"Control_L", "Alt_L", "w"});
  x_.press({"Num_Lock"});
  EXPECT_EQ(presses.first(3), (std::vector<std::uint32_t>{front.window(), front.window(), front.window()}));

  // The server answers BadAccess when another client already holds the same key and modifiers, so
  // this shows that the grab really exists in the server.
  EXPECT_EQ(grab_as_another_client(x_.native(), false), BadAccess);
  // Moving the token into an optional lets the test end its life at a chosen point, with reset(),
  // instead of at the end of the scope.
  std::optional<mac::hotkey::WindowHotKey> held(std::move(*token));
  held.reset();
  EXPECT_EQ(grab_as_another_client(x_.native(), false), 0) << "released with the token";
}

TEST_F(WindowChrome, AKeyAnotherClientHoldsRefusesTheRegistrationWithXsCode) {
  // The test's connection keeps the grab, so the shell's attempt meets a key that is taken. The 10
  // in the expected text is the value of BadAccess.
  ASSERT_EQ(grab_as_another_client(x_.native(), true), 0);
  const auto hot_keys = mac::gui::window_hot_keys(mac::x11::window_system());
  const auto refused = hot_keys->register_window_hot_key([](std::uint32_t) {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), MacError(MacError::Failed{"Control-Option-W is already used by another app (10)"}));
  XUngrabKey(x_.native(), XKeysymToKeycode(x_.native(), XK_w), ControlMask | Mod1Mask, DefaultRootWindow(x_.native()));
  // The shell registers over a different connection, so the server must have carried out the
  // ungrab before the next attempt.
  XSync(x_.native(), False);
  EXPECT_TRUE(hot_keys->register_window_hot_key([](std::uint32_t) {}).has_value()) << "nothing of the refusal stays";
}

TEST_F(WindowChrome, TheMainWindowsCornersAreCutRoundAndFullScreenSquaresThem) {
  const auto main = shell_.x_window("main");
  const auto corner = mac::gui::main_window_corner(application_, "main");
  // A radius of 0 is accepted as well; the 10 set next is the one the checks below measure.
  EXPECT_TRUE(corner->apply_main_window_corner(0).has_value());
  EXPECT_TRUE(corner->apply_main_window_corner(10).has_value());
  ASSERT_TRUE(test_support::eventually([&] { return shaped(x_.native(), main); }));
  const auto frame = x_.geometry(main);
  // With radius 10 the arc's centre is at (10, 10). The middle of pixel (0, 0) is about 13.4 away
  // from it, so that pixel is cut off, while (10, 0) and (0, 10), where the arc meets the edges,
  // stay inside.
  EXPECT_FALSE(shape_holds(x_.native(), main, 0, 0));
  EXPECT_FALSE(shape_holds(x_.native(), main, frame.width - 1, frame.height - 1));
  EXPECT_TRUE(shape_holds(x_.native(), main, 10, 0));
  EXPECT_TRUE(shape_holds(x_.native(), main, 0, 10));
  EXPECT_TRUE(shape_holds(x_.native(), main, frame.width / 2, frame.height / 2));

  // Full screen as a window manager reports it, then back.
  Display* display = x_.native();
  const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
  const Atom full_screen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
  // For format 32 Xlib reads an array of C longs, whatever their size. Atom is an unsigned long,
  // so the address of one atom with a count of 1 fits.
  XChangeProperty(display, main, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&full_screen), 1);
  XFlush(display);
  EXPECT_TRUE(test_support::eventually([&] { return !shaped(display, main); }));
  XDeleteProperty(display, main, state);
  XFlush(display);
  // Both conditions are needed: the window must have a shape again, and that shape must leave the
  // corner pixel out.
  EXPECT_TRUE(test_support::eventually([&] { return shaped(display, main) && !shape_holds(display, main, 0, 0); }));
}

TEST_F(WindowChrome, AWindowThatOpensWhileTheCornerIsRetriedGetsIt) {
  const auto corner = mac::gui::main_window_corner(application_, "later");
  // No window has this label yet, and the call still succeeds. Success therefore doesn't mean that
  // the shape is in place, and the test polls for it once the window exists.
  ASSERT_TRUE(corner->apply_main_window_corner(12).has_value());
  shell_.with([](mac::gui::Application& application) {
    ASSERT_TRUE(application.create_window(fixture_window("later", fixture_url("index.html"))).has_value());
  });
  const auto later = shell_.x_window("later");
  EXPECT_TRUE(test_support::eventually([&] { return shaped(x_.native(), later); }));
}

TEST_F(WindowChrome, ALinkWindowBecomesATransientOfTheMainWindowOnce) {
  shell_.with([](mac::gui::Application& application) {
    ASSERT_TRUE(application.create_window(fixture_window("link-viewer", fixture_url("index.html"))).has_value());
    ASSERT_TRUE(application.create_window(fixture_window("other", fixture_url("index.html"))).has_value());
  });
  shell_.with([](mac::gui::Application& application) {
    // Labels must match exactly: a capital letter here, or a space for the hyphen below, counts as
    // a missing window, and the error tells which of the two was not found.
    EXPECT_EQ(mac::gui::attach_child_window(application, "Main", "link-viewer").error(),
              MacError(MacError::Unavailable{"the main window is not available"}));
    EXPECT_EQ(mac::gui::attach_child_window(application, "main", "link viewer").error(),
              MacError(MacError::Unavailable{"the link window is not available"}));
    ASSERT_TRUE(mac::gui::attach_child_window(application, "main", "link-viewer").has_value());
    // A second attach with another parent reports success but changes nothing; the checks below
    // still find the first parent.
    ASSERT_TRUE(mac::gui::attach_child_window(application, "other", "link-viewer").has_value());
  });

  const auto link = shell_.x_window("link-viewer");
  const auto main = shell_.x_window("main");
  ::Window parent = 0;
  EXPECT_TRUE(test_support::eventually([&] {
    // The call returns 0 while the window has no such hint, so parent is compared only after it
    // has been filled in.
    return XGetTransientForHint(x_.native(), link, &parent) != 0 && parent == main;
  }));
  shell_.with([](mac::gui::Application& application) {
    EXPECT_EQ(gtk_window_get_transient_for(mac::gui::native_window(*application.window("link-viewer"))),
              mac::gui::native_window(*application.window("main")));
  });
}

}  // namespace
}  // namespace mac::gui
