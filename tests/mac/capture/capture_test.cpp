// The capture rules over a window system of the test's making: the size asked for, the bounded waits,
// when the screen's picture stands in for the window's own, and the PNG file.
#include <chrono>
#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "mac/capture/capture.hpp"
#include "mac/main_thread/run_on_main.hpp"
#include "mac/main_thread/serial_queue.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/mac/fake_window_system.hpp"
#include "tests/support/mac/png.hpp"

namespace mac::capture {
namespace {

using namespace std::chrono_literals;
using test_support::mac::FakeWindowSystem;

TEST(PixelSizeTest, ScalesReducesToTheLongestSideAndKeepsAPixel) {
  struct Case {
    core::window::WindowBounds frame;
    double scale;
    std::uint32_t longest_side;
    PixelSize size;
  };
  // The frame is scaled first and reduced after: 1000x500 at 2.0 is 2000x1000, and a longest side
  // of 560 makes that 560x280. A limit of 0 means no limit, and a limit above the size, such as
  // 2048 for 1000x500, does not enlarge it. Reduction keeps the proportions and rounds: 333x100
  // held to 100 gives a height of 30.03, so 30. An empty frame still gives one pixel each way.
  const Case cases[] = {
      {{0, 0, 1000, 500}, 2.0, 560, {560, 280}},
      {{0, 0, 1000, 500}, 2.0, 0, {2000, 1000}},
      {{0, 0, 1000, 500}, 1.0, 2048, {1000, 500}},
      {{0, 0, 500, 1000}, 1.0, 560, {280, 560}},
      {{0, 0, 333, 100}, 1.0, 100, {100, 30}},
      {{0, 0, 1001, 1}, 1.0, 0, {1001, 1}},
      {{0, 0, 2.5, 3.5}, 1.0, 0, {3, 4}},  // halves away from zero
      // The one-pixel floor comes after the reduction: a thin window keeps a column.
      {{0, 0, 1, 6000}, 1.0, 560, {1, 560}},
      {{0, 0, 0, 0}, 2.0, 560, {1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frame.width << "x" << c.frame.height << " @" << c.scale << " max "
                                    << c.longest_side);
    EXPECT_EQ(pixel_size(c.frame, c.scale, c.longest_side), c.size);
  }
}

// A window system with two windows, of which `target_` names the second by id, process and bundle
// id. Tests change `system_`, `target_` or `path_` first and then call `capture()`, which reads
// them at that moment.
class CaptureTest : public testing::Test {
 protected:
  CaptureTest() {
    system_.content = {
        {.window_id = 5, .title = "Other", .frame = {0, 0, 300, 300}, .layer = 0,
         .owner = OwningApplication{41, "org.other", "Other"}},
        {.window_id = 7, .title = "Editor", .frame = {10, 20, 1000, 500}, .layer = 0,
         .owner = OwningApplication{42, "org.editor", "Editor"}},
    };
    // The screen's picture has a colour of its own, 0x102030, while the window's screenshot comes
    // out as 0x336699, so the pixels in the file tell which of the two was written.
    system_.shown = FakeWindowSystem::filled(1000, 500, 0x102030);
  }

  std::expected<WindowCapture, MacError> capture(std::uint32_t longest_side = 560) {
    return capture_window(system_, target_, path_, longest_side, timings_);
  }

  FakeWindowSystem system_;
  WindowTarget target_{.bundle_id = "org.editor", .title = "Editor", .bounds = {10, 20, 1000, 500}, .window_id = 7,
                       .pid = 42};
  test_support::TempDir dir_;
  // Built from `dir_`, which must therefore stay declared above it.
  std::filesystem::path path_ = dir_ / "shot.png";
  // Short waits keep the tests of answers that never come quick.
  Timings timings_{.main_thread_wait = 50ms, .shareable_content = 50ms, .screenshot = 50ms};
};

TEST_F(CaptureTest, TheWindowIsDrawnAtTheReducedSizeAndWrittenAsPng) {
  const auto captured = capture();
  ASSERT_TRUE(captured.has_value()) << captured.error().message();
  EXPECT_EQ(captured->scale, 2.0);  // the system named no scale
  EXPECT_EQ(captured->width, 560u);
  EXPECT_EQ(captured->height, 280u);
  EXPECT_FALSE(captured->fallback);
  EXPECT_TRUE(system_.called("content all with-desktop"));
  EXPECT_TRUE(system_.called("screenshot 7 560x280"));
  const auto png = test_support::mac::read_png(path_);
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png->width, 560u);
  EXPECT_TRUE(png->all(0x336699));
  // Only the owner may read or write the picture of a window.
  EXPECT_EQ(test_support::mode_of(path_), 0600);
}

TEST_F(CaptureTest, TheTargetMustStillBeTheSameApplicationsWindow) {
  // Each target misses the listed windows in one respect, since id, process and bundle id must
  // agree on the same window.
  const WindowTarget others[] = {
      {.bundle_id = "org.editor", .title = "", .bounds = {}, .window_id = 8, .pid = 42},    // closed
      {.bundle_id = "org.editor", .title = "", .bounds = {}, .window_id = 7, .pid = 43},    // another process
      {.bundle_id = "org.other", .title = "", .bounds = {}, .window_id = 7, .pid = 42},     // another application
  };
  for (const auto& target : others) {
    target_ = target;
    const auto captured = capture();
    ASSERT_FALSE(captured.has_value());
    EXPECT_EQ(captured.error(), MacError(MacError::Unavailable{"The attached window is no longer available"}));
  }
  // A target that does not match ends the capture: the screen's picture is not tried for it, as
  // the id may now belong to another window.
  EXPECT_FALSE(system_.called("fallback 7"));
  EXPECT_FALSE(system_.called("fallback 8"));

  target_.bundle_id.clear();  // a target without a bundle id matches by window and process alone
  target_.pid = 42;
  EXPECT_TRUE(capture().has_value());
}

TEST_F(CaptureTest, WithoutScreenAccessNothingIsAskedOfTheSystem) {
  system_.screen_access = false;
  const auto captured = capture();
  ASSERT_FALSE(captured.has_value());
  EXPECT_EQ(captured.error(), MacError(MacError::PermissionDenied{"Screen Recording access is required to capture this window",
                                                                  Permission::screen_recording}));
  // The whole log is compared, so one more call to the system before the refusal would fail the
  // test.
  EXPECT_EQ(system_.calls(), std::vector<std::string>{"screen access?"});
}

TEST_F(CaptureTest, ASnapshotThatNeverComesTimesOut) {
  system_.content_never_comes = true;
  const auto captured = capture();
  ASSERT_FALSE(captured.has_value());
  // The 15s belongs to the message; the wait in this test is the 50 ms of `timings_`.
  EXPECT_EQ(captured.error().message(), "Timed out while macOS resolved the attached window (15s)");
}

TEST_F(CaptureTest, AScreenshotThatFailsOrNeverComesFallsBackToTheScreensPicture) {
  const MacError failures[] = {MacError::TimedOut{"", 0}, MacError::Failed{"macOS could not capture the attached window"}};
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.message());
    // Set anew in each round, so the second failure is delivered as an answer and not held back by
    // the first round's timeout.
    system_.screenshot_never_comes = failure.as<MacError::TimedOut>() != nullptr;
    system_.screenshot_failure = failure;
    const auto captured = capture();
    ASSERT_TRUE(captured.has_value()) << captured.error().message();
    EXPECT_TRUE(captured->fallback);
    EXPECT_EQ(captured->scale, 2.0);
    EXPECT_EQ(captured->width, 1000u);  // the screen's picture is not reduced
    EXPECT_EQ(captured->height, 500u);
    // Both rounds write to the same path, so the second one finds the first one's file already
    // there.
    EXPECT_TRUE(test_support::mac::read_png(path_)->all(0x102030));
  }
  // With no picture of the screen either, the fallback fails as well. The screenshot's failure
  // from the last round is still set, but the error reported is the fallback's.
  system_.shown.reset();
  const auto captured = capture();
  ASSERT_FALSE(captured.has_value());
  EXPECT_EQ(captured.error().message(), "The attached window is no longer available");
}

TEST_F(CaptureTest, AScaleTheSystemNamesIsUsedForTheScreenshotAndTheFallback) {
  // The first test gets 2.0 when no scale is named; here 1.0 with no limit asks for the frame's
  // own 1000x500.
  system_.scale = 1.0;
  EXPECT_EQ(capture(0)->scale, 1.0);
  EXPECT_TRUE(system_.called("screenshot 7 1000x500"));
  system_.screenshot_failure = MacError::Failed{"no pixels"};
  const auto fallback = capture(0);
  EXPECT_TRUE(fallback->fallback);
  EXPECT_EQ(fallback->scale, 1.0);
}

TEST_F(CaptureTest, ADeclinedPermissionGetsNoFallback) {
  // The kind of the error decides: a `Failed` screenshot leads to the fallback, a
  // `PermissionDenied` one is passed on with its own text.
  system_.screenshot_failure = MacError::PermissionDenied{"The user declined TCCs for application", Permission::screen_recording};
  const auto captured = capture();
  ASSERT_FALSE(captured.has_value());
  EXPECT_EQ(captured.error().message(), "The user declined TCCs for application");
  EXPECT_FALSE(system_.called("fallback 7"));
}

TEST_F(CaptureTest, AFileThatCannotBeMadeFailsAfterTheFallbackTriedToo) {
  // The directory "missing" is not created, so neither the screenshot nor the fallback's picture
  // can be written.
  path_ = dir_ / "missing" / "shot.png";
  const auto captured = capture();
  ASSERT_FALSE(captured.has_value());
  EXPECT_EQ(captured.error().message(), "Could not create the window screenshot file");
  EXPECT_TRUE(system_.called("fallback 7"));
}

TEST_F(CaptureTest, OnTheMainThreadTheCaptureIsRefused) {
  auto queue = std::make_shared<main_thread::SerialQueue>();
  // With a main queue set, the test's own thread counts as the main thread, where waiting for the
  // system's answers is refused.
  main_thread::set_main_queue(queue);
  const auto captured = capture();
  // Put back before the assertions, because a failed ASSERT leaves the test at once and the queue
  // would stay set for the tests after it.
  main_thread::set_main_queue(nullptr);
  ASSERT_FALSE(captured.has_value());
  EXPECT_EQ(captured.error().message(), "resolved the attached window must not be called on the main thread");
}

TEST(ResizeTest, AveragesThePixelsEachNewPixelCovers) {
  Image image{4, 2, {}};
  // Two columns of white and black, then two of red: halved, they give grey and red.
  const std::uint8_t rows[] = {255, 255, 255, 0, 0, 0, 255, 0, 0, 255, 0, 0};
  // The same row twice fills the 4x2 image, 12 bytes a row and 24 in all.
  image.rgb.insert(image.rgb.end(), std::begin(rows), std::end(rows));
  image.rgb.insert(image.rgb.end(), std::begin(rows), std::end(rows));
  // Each new pixel covers a 2x2 block. The left one averages two white and two black pixels,
  // 127.5, which rounds up to 128; the right one covers red alone and keeps it.
  const auto half = resized(image, 2, 1);
  EXPECT_EQ(half.rgb, (std::vector<std::uint8_t>{128, 128, 128, 255, 0, 0}));
  // At an unchanged size each pixel covers just itself, so the bytes must come back as they were.
  const auto same = resized(image, 4, 2);
  EXPECT_EQ(same.rgb, image.rgb);
}

}  // namespace
}  // namespace mac::capture
