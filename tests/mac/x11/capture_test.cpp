// Capturing windows of other applications on a real X server.
#include <chrono>
#include <future>
#include <optional>

#include <gtest/gtest.h>

#include "mac/capture/capture.hpp"
#include "mac/main_thread/run_on_main.hpp"
#include "mac/main_thread/serial_queue.hpp"
#include "mac/windows/windows.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/mac/helper_window.hpp"
#include "tests/support/mac/png.hpp"
#include "tests/support/mac/x11_fixture.hpp"
#include "tests/support/mac/x_client.hpp"
#include "tests/support/mac/xvfb.hpp"

namespace mac::capture {
namespace {

using test_support::mac::HelperWindow;
using test_support::mac::WindowSettings;
using test_support::mac::Xvfb;

class X11CaptureTest : public test_support::mac::X11Fixture {
 protected:
  using X11Fixture::X11Fixture;

  // The window is filled with one colour, so a single pixel from anywhere else shows up when the
  // whole picture is compared. Without paints_itself the server does the painting.
  std::unique_ptr<HelperWindow> show(test_support::mac::Frame frame, std::uint32_t colour,
                                     std::optional<std::chrono::milliseconds> paints_itself = std::nullopt) {
    WindowSettings settings;
    settings.titled("Canvas");
    settings.frame = frame;
    settings.colour = colour;
    settings.wm_class = std::pair{"canvas", "Canvas"};
    settings.paints_itself = paints_itself;
    return open_window(settings);
  }
  // The target is taken from a real listing, found by window id, so the capture gets the same
  // title, bounds and process that a listing would give it. It has to be called off the main
  // thread, where listing is refused.
  WindowTarget target_of(const HelperWindow& window) {
    const auto listed = windows::list_windows(system_, false);
    EXPECT_TRUE(listed.has_value());
    for (const auto& candidate : listed->windows) {
      if (candidate.window_id == window.window()) return WindowTarget::of(candidate);
    }
    ADD_FAILURE() << "window " << window.window() << " is not listed";
    return {};
  }

  test_support::TempDir dir_;
  // This is built from dir_, which must therefore be declared first.
  const std::filesystem::path path_ = dir_ / "window.png";
};

TEST_F(X11CaptureTest, TheWindowsOwnPixelsReducedToTheLongestSide) {
  const auto window = show({.x = 20, .y = 30, .width = 1000, .height = 500}, 0x2a7f3c);
  const auto target = target_of(*window);
  struct Case {
    std::uint32_t longest_side;
    std::uint32_t width, height;
  };
  // A limit of 560 takes 1000 by 500 down by 0.56 to 560 by 280. Zero means no limit, and a limit
  // of 2048 leaves the size alone because pictures are never enlarged here.
  for (const auto& c : {Case{560, 560, 280}, Case{0, 1000, 500}, Case{2048, 1000, 500}}) {
    SCOPED_TRACE(c.longest_side);
    const auto captured = capture_window(system_, target, path_, c.longest_side);
    ASSERT_TRUE(captured.has_value()) << captured.error().message();
    // The scale stays 1.0 even when the picture is reduced to 560, so it does not describe that
    // reduction.
    EXPECT_EQ(captured->scale, 1.0);
    EXPECT_FALSE(captured->fallback);
    EXPECT_EQ(captured->width, c.width);
    EXPECT_EQ(captured->height, c.height);
    // Each case writes to the same path, so the file is read back every time to check that its
    // real size agrees with the reported one.
    const auto png = test_support::mac::read_png(path_);
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png->width, c.width);
    EXPECT_EQ(png->height, c.height);
    EXPECT_TRUE(png->all(0x2a7f3c)) << std::hex << png->pixel(0, 0);
  }
}

TEST_F(X11CaptureTest, AClosedWindowIsNoLongerAvailable) {
  auto window = show({.x = 0, .y = 0, .width = 300, .height = 200}, 0x123456);
  const auto target = target_of(*window);
  // The target was taken while the window was open and still carries its id, as happens when a
  // user closes a window after choosing it.
  window->close();
  const auto captured = capture_window(system_, target, path_, 560);
  ASSERT_FALSE(captured.has_value());
  EXPECT_EQ(captured.error().message(), "The attached window is no longer available");
  // A refused capture leaves no file behind.
  EXPECT_FALSE(std::filesystem::exists(path_));
}

// A compositing manager keeps every window's pixels; without one the window is redirected for the
// capture, and its covered part painted again, by the server or, after a while, by the program itself.
TEST_F(X11CaptureTest, AWindowBehindAnotherGivesItsOwnPixels) {
  using Painter = std::optional<std::chrono::milliseconds>;  // none: the server paints the window
  struct Case {
    const char* name;
    bool compositing_manager;
    Painter paints_itself;
  };
  const Case cases[] = {
      {"painted by the server", false, Painter()},
      {"painted by the program", false, Painter(std::chrono::milliseconds(100))},
      {"under a compositing manager", true, Painter()},
  };
  // A separate connection asks the server which windows are redirected, so the answer does not
  // rest on what the capture believes.
  test_support::mac::XClient look(server_.display());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop, so it stays connected through the capture and goes away with its
    // redirection before the next case begins.
    std::optional<test_support::mac::XClient> compositor;
    if (c.compositing_manager) compositor.emplace(server_.display()).redirect_windows();
    const auto behind = show({.x = 0, .y = 0, .width = 400, .height = 300}, 0x0000ff, c.paints_itself);
    // The cover starts at 100, 100 and hides the lower right 300 by 200 of the window behind. Any
    // red in the result would mean the picture was taken from the screen, which is why the failure
    // message shows pixel 399, 299, inside the hidden part.
    const auto cover = show({.x = 100, .y = 100, .width = 400, .height = 300}, 0xff0000);
    const auto captured = capture_window(system_, target_of(*behind), path_, 0);
    ASSERT_TRUE(captured.has_value()) << captured.error().message();
    EXPECT_FALSE(captured->fallback);
    const auto png = test_support::mac::read_png(path_);
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png->width, 400u);
    EXPECT_EQ(png->height, 300u);
    EXPECT_TRUE(png->all(0x0000ff)) << std::hex << png->pixel(399, 299);
    // The capture's own redirection is undone; the manager's stays.
    EXPECT_EQ(look.redirected(behind->window()), c.compositing_manager);
  }
}

TEST_F(X11CaptureTest, AWindowPartlyOffTheScreenGivesItsOwnPixelsWhole) {
  // Only 120 of the 400 columns are on the screen; the other 280 lie beyond its right edge. At 400
  // the width is under the limit of 560, so nothing is reduced.
  const auto window = show({.x = Xvfb::kWidth - 120, .y = 10, .width = 400, .height = 100}, 0xaa5500);
  const auto captured = capture_window(system_, target_of(*window), path_, 560);
  ASSERT_TRUE(captured.has_value()) << captured.error().message();
  EXPECT_FALSE(captured->fallback);
  EXPECT_EQ(captured->width, 400u);
  EXPECT_EQ(captured->height, 100u);
  EXPECT_TRUE(test_support::mac::read_png(path_)->all(0xaa5500));
}

// Runs against a server without the Composite extension, so windows cannot be redirected to obtain
// their hidden pixels.
class X11CaptureWithoutComposite : public X11CaptureTest {
 protected:
  X11CaptureWithoutComposite() : X11CaptureTest({.composite = false}) {}
};

TEST_F(X11CaptureWithoutComposite, AWindowPartlyOffTheScreenFallsBackToTheScreensPicture) {
  // The server has no pixels of the window's part beyond the screen's edge to give.
  const auto window = show({.x = Xvfb::kWidth - 120, .y = 10, .width = 400, .height = 100}, 0xaa5500);
  const auto captured = capture_window(system_, target_of(*window), path_, 560);
  ASSERT_TRUE(captured.has_value()) << captured.error().message();
  // The result has to say that it is a picture of the screen, since part of the window may be
  // missing from it.
  EXPECT_TRUE(captured->fallback);
  EXPECT_EQ(captured->scale, 1.0);
  EXPECT_EQ(captured->width, 120u);  // what the screen shows of it
  EXPECT_EQ(captured->height, 100u);
  // A single colour throughout shows that the picture was cut to the window's visible part, with
  // nothing of the screen around it.
  EXPECT_TRUE(test_support::mac::read_png(path_)->all(0xaa5500));
}

TEST_F(X11CaptureTest, OnTheLoopThreadTheCaptureIsRefused) {
  const auto window = show({.x = 0, .y = 0, .width = 300, .height = 200}, 0x123456);
  // The target has to be found before the main queue is set, because listing windows from this
  // thread is refused afterwards.
  const auto target = target_of(*window);
  auto queue = std::make_shared<main_thread::SerialQueue>();
  main_thread::set_main_queue(queue);
  // The request comes from another thread and waits there, while this thread runs the queue and so
  // carries out the capture itself.
  auto answer = std::async(std::launch::async, [&] {
    return main_thread::run_on_main("capturing on the main thread",
                                    [this, target] { return capture_window(system_, target, path_, 560); });
  });
  // Without this thread run would never return: it waits for the answer and then stops the queue.
  // It is declared after answer, so it is joined before answer is destroyed.
  std::jthread stopper([&] {
    answer.wait();
    queue->stop();
  });
  queue->run();
  // Cleared before the checks, so that a failing one cannot leave the main queue set for later
  // tests.
  main_thread::set_main_queue(nullptr);
  const auto captured = answer.get();
  ASSERT_FALSE(captured.has_value());
  // The name in the error shows that the refusal comes at the first step, finding the window,
  // before any pixels are read.
  EXPECT_EQ(captured.error(), MacError(MacError::OnMainThread{"resolved the attached window"}));
}

}  // namespace
}  // namespace mac::capture
