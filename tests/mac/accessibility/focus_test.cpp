// Finding and raising a window over a window system of the test's making.
#include <gtest/gtest.h>

#include "mac/accessibility/accessibility.hpp"
#include "mac/permissions/permissions.hpp"
#include "tests/support/mac/fake_window_system.hpp"

namespace mac::accessibility {
namespace {

using test_support::mac::FakeWindowSystem;

// The number is spelled out in the call log the tests search, as in "windows of 77" and "activate
// 77", so changing it means changing those strings too.
constexpr std::int32_t kPid = 77;
const core::window::WindowBounds kFrame{100, 50, 640, 480};

// The id is what the tests read back, as `found->element` and in the log entry "raise 3".
AccessibleWindow element(std::uint64_t id, std::string title, std::optional<core::window::WindowBounds> frame) {
  return {id, std::move(title), frame, std::nullopt};
}

TEST(FindWindowTest, TitleAndFrameDecideWhichWindowItIs) {
  struct Case {
    const char* name;
    std::vector<AccessibleWindow> windows;
    std::string title;
    std::optional<std::uint64_t> found;
  };
  // The title narrows the choice and the frame then decides: with two "Doc" windows the second
  // wins because its frame is the wanted one. A window with another title counts only by a near
  // frame. Against the wanted height of 480, 5479 is 4999 off and still found, while 5480 is 5000
  // off and is not.
  const Case cases[] = {
      {"same title and frame", {element(1, "Doc", core::window::WindowBounds{0, 0, 10, 10}), element(2, "Doc", kFrame)},
       "Doc", 2},
      {"another title, the same frame", {element(1, "Other", kFrame)}, "Doc", 1},
      {"another title and no frame", {element(1, "Other", std::nullopt)}, "Doc", std::nullopt},
      {"the title without a frame", {element(1, "Doc", std::nullopt)}, "Doc", 1},
      {"another title, a frame 4999 off", {element(1, "Other", core::window::WindowBounds{100, 50, 640, 5479})},
       "Doc", 1},
      {"another title, a frame 5000 off", {element(1, "Other", core::window::WindowBounds{100, 50, 640, 5480})},
       "Doc", std::nullopt},
      {"no title wanted", {element(1, "Anything", kFrame)}, "", 1},
      {"two alike: the first", {element(1, "Doc", kFrame), element(2, "Doc", kFrame)}, "Doc", 1},
      {"no windows", {}, "Doc", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWindowSystem system;
    system.accessible[kPid] = c.windows;
    const auto found = find_window(system, kPid, c.title, kFrame);
    ASSERT_EQ(found.has_value(), c.found.has_value());
    if (found) {
      EXPECT_EQ(found->element, *c.found);
    }
  }
}

TEST(FindWindowTest, NothingIsFoundWithoutTrustOrWindows) {
  FakeWindowSystem system;
  system.accessible[kPid] = {element(1, "Doc", kFrame)};
  // Process 78 has no windows listed, so even a matching title and frame find nothing.
  EXPECT_FALSE(find_window(system, kPid + 1, "Doc", kFrame));
  system.trusted = false;
  EXPECT_FALSE(find_window(system, kPid, "Doc", kFrame));
  // The look-up above was for 78, so this shows that without trust the windows of 77 were not even
  // listed.
  EXPECT_FALSE(system.called("windows of 77"));
  EXPECT_EQ(document_url(system, kPid, "Doc", kFrame), std::nullopt);
}

TEST(FocusWindowTest, RaisesTheWindowAndActivatesItsApplication) {
  FakeWindowSystem system;
  system.accessible[kPid] = {element(3, "Doc", kFrame)};
  const WindowTarget target{.bundle_id = "", .title = "Doc", .bounds = kFrame, .window_id = 3, .pid = kPid};
  EXPECT_TRUE(focus_window(system, target).has_value());
  EXPECT_TRUE(system.called("raise 3"));
  EXPECT_TRUE(system.called("activate 77"));
}

TEST(FocusWindowTest, ARefusedRaiseStillActivatesTheApplication) {
  FakeWindowSystem system;
  system.accessible[kPid] = {element(3, "Doc", kFrame)};
  system.refuses_raise = true;
  const auto focused = focus_window(system, {.bundle_id = "", .title = "Doc", .bounds = kFrame, .window_id = 3, .pid = kPid});
  ASSERT_FALSE(focused.has_value());
  // The refused raise is still what the caller hears, although the activation went ahead.
  EXPECT_EQ(focused.error(), MacError(MacError::Failed{"macOS did not allow that window to be raised"}));
  EXPECT_TRUE(system.called("activate 77"));
}

TEST(FocusWindowTest, RefusalsWithoutTrustOrWindow) {
  FakeWindowSystem system;
  const WindowTarget target{.bundle_id = "", .title = "Doc", .bounds = kFrame, .window_id = 3, .pid = kPid};
  // No windows are listed for the process, so with trust given the missing window is the error.
  EXPECT_EQ(focus_window(system, target).error(),
            MacError(MacError::Unavailable{"The attached window is no longer available"}));
  // The window is still missing, yet the error changes: trust is checked before the window is
  // looked for.
  system.trusted = false;
  EXPECT_EQ(focus_window(system, target).error(),
            MacError(MacError::PermissionDenied{"Accessibility access is required to focus an exact window",
                                                Permission::accessibility}));
  // Asking does not grant anything by itself; the answer stays false while the system withholds
  // trust.
  EXPECT_EQ(permissions::request_accessibility(system), false);
  EXPECT_TRUE(system.called("ask trust"));
}

}  // namespace
}  // namespace mac::accessibility
