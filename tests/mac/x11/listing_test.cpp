// Listing other applications' windows on a real X server, with helper windows as the applications.
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "mac/app_paths/app_paths.hpp"
#include "mac/windows/windows.hpp"
#include "mac/x11/window_system.hpp"
#include "tests/support/base/scoped_variable.hpp"
#include "tests/support/mac/helper_window.hpp"
#include "tests/support/mac/x11_fixture.hpp"

namespace mac::windows {
namespace {

using test_support::mac::Frame;
using test_support::mac::HelperWindow;
using test_support::mac::WindowSettings;

// A pid that no process has.
constexpr pid_t kGonePid = 2'000'000'000;

// Each server test opens helper windows with show, takes one listing and looks windows up in it by
// id. The helpers stay in helpers_ until the fixture goes, so the windows remain up while they are
// listed, and the order in which they were opened is the stacking order that the tests count on.
// The last two tests leave the fixture out: one covers the absence of a display, the other what
// app_paths reports for a pid.
class X11ListingTest : public test_support::mac::X11Fixture {
 protected:
  // The reference stays valid when later calls grow the vector, because that moves the owning
  // pointers and not the helpers themselves.
  HelperWindow& show(WindowSettings settings) {
    return *helpers_.emplace_back(open_window(settings));
  }
  // Fills in what an ordinary window has. The class pair is the instance name, then the class
  // name; tests vary only the second. The default frame is large enough to be listed, as the
  // dialog in the first test shows.
  static WindowSettings app(const std::string& title, Frame frame = {}, std::string app_class = "Notes") {
    WindowSettings settings;
    settings.titled(title);
    settings.frame = frame;
    settings.wm_class = std::pair{"notes", app_class};
    return settings;
  }
  // Uses EXPECT because ASSERT cannot leave a function that returns a value. After a failure the
  // caller gets an empty listing, so its own count or lookup fails next instead of reading a
  // missing value.
  WindowListing listing() {
    auto listed = list_windows(system_, false);
    EXPECT_TRUE(listed.has_value()) << listed.error().message();
    return listed.value_or(WindowListing{});
  }
  // The pointer points into the listing passed in, so callers keep that listing in a local for as
  // long as they use the result.
  const core::window::WindowCandidate* find(const WindowListing& listing, std::uint32_t id) {
    for (const auto& candidate : listing.windows) {
      if (candidate.window_id == id) return &candidate;
    }
    return nullptr;
  }

  std::vector<std::unique_ptr<HelperWindow>> helpers_;
};

TEST_F(X11ListingTest, OffersOrdinaryWindowsLargeEnoughThatNameTheirProcess) {
  // 80 by 40 is the smallest size that is kept. The next two windows each miss it by one pixel in
  // one direction, so both limits are tested separately.
  const auto& kept = show(app("kept", {.x = 0, .y = 0, .width = 80, .height = 40}));
  show(app("too narrow", {.x = 0, .y = 0, .width = 79, .height = 40}));
  show(app("too low", {.x = 0, .y = 0, .width = 80, .height = 39}));
  // Override-redirect windows, such as menus and tooltips, bypass the window manager and are not
  // offered.
  auto menu = app("menu");
  menu.override_redirect = true;
  show(menu);
  auto pidless = app("no pid");
  pidless.without_pid = true;
  show(pidless);
  for (const char* type : {"dock", "desktop", "notification"}) {
    auto typed = app(type);
    typed.type = type;
    show(typed);
  }
  // A dialog declares a type too, yet it is kept: the type itself decides, not the mere presence
  // of one.
  auto dialog = app("dialog");
  dialog.type = "dialog";
  const auto& kept_dialog = show(dialog);

  const auto listed = listing();
  // Nine windows were opened. The count together with the two lookups proves that exactly the 80
  // by 40 window and the dialog remain.
  ASSERT_EQ(listed.windows.size(), 2u);
  EXPECT_NE(find(listed, kept.window()), nullptr);
  EXPECT_NE(find(listed, kept_dialog.window()), nullptr);
  // X11 has no such permissions to grant, so both flags are true once there is a display; the test
  // without a display expects false.
  EXPECT_TRUE(listed.screen_recording);
  EXPECT_TRUE(listed.accessibility);
}

TEST_F(X11ListingTest, DescribesEachWindowFromItsPropertiesAndProcess) {
  auto settings = app("Entwurf – Notizen", {.x = 30, .y = 40, .width = 640, .height = 480}, "Notizen");
  // A second, different name on the same window: the title expected below shows that the one set
  // by titled wins.
  settings.wm_name = "legacy name";
  const auto& notes = show(settings);
  // Built without app, so this window has neither a class nor a title set by titled, and the
  // fallbacks have to supply both.
  WindowSettings legacy;
  legacy.wm_name = "caf\xe9";  // WM_NAME alone, in Latin-1
  legacy.frame = {.x = 700, .y = 40, .width = 300, .height = 200};
  const auto& old = show(legacy);

  const auto listed = listing();
  const auto* candidate = find(listed, notes.window());
  ASSERT_NE(candidate, nullptr);
  EXPECT_EQ(candidate->title, "Entwurf – Notizen");
  EXPECT_EQ(candidate->app_name, "Notizen");
  // The class name serves as the identifier, not the instance name "notes".
  EXPECT_EQ(candidate->bundle_id, "Notizen");
  EXPECT_EQ(candidate->pid, notes.pid());
  EXPECT_EQ(candidate->bounds, (core::window::WindowBounds{30, 40, 640, 480}));
  // The helper program lies beside the test binary. Expecting its path, and not the test's own,
  // shows that the path is looked up through the window's pid.
  EXPECT_EQ(candidate->executable_path,
            (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "helper_window").string());
  EXPECT_TRUE(candidate->app_bundle_path.empty());
  EXPECT_TRUE(candidate->document_url.empty());  // X11 windows name no document
  EXPECT_FALSE(candidate->document.has_value());
  ASSERT_EQ(candidate->code_paths.size(), 1u);
  EXPECT_EQ(candidate->code_paths[0].kind.text(), "executable");

  const auto* unnamed = find(listed, old.window());
  ASSERT_NE(unnamed, nullptr);
  // The single byte 0xE9 is not valid UTF-8 on its own, so this title matches only if WM_NAME was
  // converted from Latin-1.
  EXPECT_EQ(unnamed->title, "café");
  EXPECT_EQ(unnamed->app_name, "helper_window");  // no WM_CLASS: the process's name
  EXPECT_TRUE(unnamed->bundle_id.empty());
}

TEST_F(X11ListingTest, AWindowOfNoRunningProcessAndNoClassIsAnApplication) {
  WindowSettings settings;
  settings.pid = kGonePid;
  const auto& window = show(settings);
  const auto listed = listing();
  const auto* candidate = find(listed, window.window());
  ASSERT_NE(candidate, nullptr);
  // The last step of the name fallback: the class name, then the name of the process, then this
  // fixed word. Here the first two are missing, and the window is still listed with the pid it
  // claims.
  EXPECT_EQ(candidate->app_name, "Application");
  EXPECT_EQ(candidate->pid, kGonePid);
  EXPECT_TRUE(candidate->executable_path.empty());
}

TEST_F(X11ListingTest, StackingGivesTheOrderAndTheFrontmostOtherWindowIsPreferred) {
  // Each window opens above the earlier ones, so the order of these calls decides every z_index
  // below.
  const auto& back = show(app("back"));
  const auto& middle = show(app("middle"));
  // There are two ways to count as self. This window claims the test's pid; the next keeps its
  // helper's pid but carries our class.
  auto ours = app("ours");
  ours.pid = ::getpid();
  const auto& own = show(ours);
  auto marked = app("marked", {}, "io.pelorin.sh");
  const auto& own_class = show(marked);

  const auto listed = listing();
  // From the front: marked is 0, ours is 1, middle is 2 and back is 3. The first two are self, so
  // middle is the frontmost other window and the one marked preferred; back is also foreign but
  // lies behind it.
  ASSERT_EQ(listed.windows.size(), 4u);
  const auto* front = find(listed, own_class.window());
  ASSERT_NE(front, nullptr);
  EXPECT_EQ(front->z_index, 0);
  EXPECT_TRUE(front->self);
  EXPECT_FALSE(front->preferred);
  EXPECT_EQ(find(listed, own.window())->z_index, 1);
  EXPECT_TRUE(find(listed, own.window())->self);
  EXPECT_FALSE(find(listed, own.window())->preferred);
  EXPECT_EQ(find(listed, middle.window())->z_index, 2);
  EXPECT_TRUE(find(listed, middle.window())->preferred);
  EXPECT_FALSE(find(listed, middle.window())->self);
  EXPECT_EQ(find(listed, back.window())->z_index, 3);
  EXPECT_FALSE(find(listed, back.window())->preferred);

  // The frontmost lookup leaves out this process's windows only, not every window of our class.
  EXPECT_EQ(front_window_outside_this_process(system_), own_class.window());
}

TEST_F(X11ListingTest, WithOnlyOurOwnWindowsNoneIsFrontmostOutsideThisProcess) {
  auto ours = app("ours");
  ours.pid = ::getpid();
  show(ours);
  EXPECT_EQ(front_window_outside_this_process(system_), std::nullopt);
  // The order still contains our window, named by its class. Leaving it out is the work of the
  // frontmost lookup, not of window_order.
  const auto order = window_order(system_);
  ASSERT_EQ(order.size(), 1u);
  EXPECT_EQ(order[0].owner_name, "Notes");
  EXPECT_EQ(order[0].layer, 0);
}

TEST(X11WithoutDisplayTest, NoDisplayMeansNoWindowsAndNoPermissionsWithoutAnError) {
  // The opener passed in returns a null connection, which is how the system learns that there is
  // no display.
  x11::XWindowSystem system([] { return std::shared_ptr<x11::Connection>(); });
  const auto listed = list_windows(system, true);
  ASSERT_TRUE(listed.has_value());
  EXPECT_TRUE(listed->windows.empty());
  EXPECT_FALSE(listed->screen_recording);
  EXPECT_FALSE(listed->accessibility);
  EXPECT_EQ(front_window_outside_this_process(system), std::nullopt);

  // The real opener gives the same null once DISPLAY is unset; the variable comes back at the end
  // of the scope.
  test_support::ScopedVariable no_display("DISPLAY", std::nullopt);
  EXPECT_EQ(x11::Connection::open(), nullptr);
}

TEST(AppPathsTest, TheProcessExecutableAndNameFromProc) {
  const auto own = app_paths::app_paths(::getpid());
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->executable_path, std::filesystem::read_symlink("/proc/self/exe").string());
  // This is the file name of the test binary, so renaming that target means changing this line.
  EXPECT_EQ(own->localized_name, "tests_mac");
  EXPECT_TRUE(own->bundle_path.empty());
  EXPECT_TRUE(own->bundle_identifier.empty());

  // To calls such as kill, zero and negative numbers mean process groups. Here they must give the
  // same error as a pid that no process has.
  for (const std::int32_t pid : {kGonePid, 0, -5}) {
    const auto none = app_paths::app_paths(pid);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message(), "no running application for pid " + std::to_string(pid));
  }
}

}  // namespace
}  // namespace mac::windows
