// The listing rules over a window system of the test's making: which windows are offered, their
// order, this application's own, the one offered first, and the permissions.
#include <unistd.h>

#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "mac/main_thread/serial_queue.hpp"
#include "mac/windows/windows.hpp"
#include "tests/support/mac/fake_window_system.hpp"

namespace mac::windows {
namespace {

using namespace std::chrono_literals;
using test_support::mac::FakeWindowSystem;

// A pid that no process has, so the application's paths are empty.
constexpr std::int32_t kGonePid = 2'000'000'000;

// Describes a window as the snapshot reports it. Layer 0 is that of ordinary windows, and the
// fixed corner at 5, 6 is checked again where the bounds are compared.
ContentWindow window(std::uint32_t id, std::string title, double width, double height,
                     std::optional<OwningApplication> owner, std::int64_t layer = 0) {
  return {id, std::move(title), {5, 6, width, height}, layer, std::move(owner)};
}

OwningApplication app(std::string name, std::int32_t pid = kGonePid, std::string bundle = "org.example") {
  return {pid, std::move(bundle), std::move(name)};
}

// Describes an entry of the front-to-back window list, whose position decides the stacking order.
// Its bounds are above the smallest size accepted.
ListedWindow entry(std::uint32_t number, std::optional<std::int32_t> pid) {
  return {.number = number, .pid = pid, .owner_name = "", .layer = 0, .bounds = {0, 0, 400, 300}};
}

// Keeps the listing's order, so comparisons check the order as well as the choice.
std::vector<std::uint32_t> ids(const WindowListing& listing) {
  std::vector<std::uint32_t> list;
  for (const auto& candidate : listing.windows) list.push_back(candidate.window_id);
  return list;
}

// The smallest size, 80 by 40, is itself accepted. Each of the other windows breaks exactly one
// rule: width 79, height 39, a layer above or below 0, or no owning application.
TEST(ListWindowsTest, OnlyOrdinaryWindowsOfApplicationsLargeEnoughAreOffered) {
  FakeWindowSystem system;
  system.content = {
      window(1, "smallest", 80, 40, app("A")),
      window(2, "too narrow", 79, 40, app("A")),
      window(3, "too low", 80, 39, app("A")),
      window(4, "menu", 300, 300, app("A"), 101),
      window(5, "no application", 300, 300, std::nullopt),
      window(6, "desktop", 300, 300, app("A"), -1),
  };
  const auto listing = list_windows(system, false);
  ASSERT_TRUE(listing.has_value());
  EXPECT_EQ(ids(*listing), std::vector<std::uint32_t>{1});
  // The request already leaves out the desktop, yet the listing still has to drop the window at
  // layer -1 by itself.
  EXPECT_TRUE(system.called("content on-screen without-desktop"));
}

// Positions in the window list become the z-indexes: 11 is at 0, 12 at 1, the entry without a
// process at 2, 13 at 3 and 10 at 4. With 11 and 12 ruled out as our own, 13 has the lowest index
// left and is preferred over 10.
TEST(ListWindowsTest, TheFrontmostWindowOfAnotherApplicationIsPreferredNeverOurOwn) {
  FakeWindowSystem system;
  system.content = {
      window(10, "behind", 400, 300, app("Notes")),
      window(11, "ours by process", 400, 300, app("Shell", ::getpid(), "org.shell")),
      window(12, "ours by bundle", 400, 300, app("pelorin sh", kGonePid, "io.pelorin.sh")),
      window(13, "front", 400, 300, app("Notes")),
  };
  // The window list puts our own first, an entry without a process, then the others.
  system.listed = {entry(11, ::getpid()), entry(12, kGonePid),
                   entry(99, std::nullopt), entry(13, kGonePid),
                   entry(10, kGonePid)};
  const auto listing = list_windows(system, false);
  ASSERT_TRUE(listing.has_value());
  ASSERT_EQ(ids(*listing), (std::vector<std::uint32_t>{10, 11, 12, 13}));  // the snapshot's order
  const auto& windows = listing->windows;
  EXPECT_EQ(windows[0].z_index, 4);
  EXPECT_EQ(windows[1].z_index, 0);
  EXPECT_EQ(windows[2].z_index, 1);
  EXPECT_EQ(windows[3].z_index, 3);  // the entry without a process still counts
  EXPECT_TRUE(windows[1].self);
  // Window 12 has a process id other than ours, so it is recognised by the details of its
  // application.
  EXPECT_TRUE(windows[2].self);
  EXPECT_FALSE(windows[0].self);
  EXPECT_FALSE(windows[1].preferred);
  EXPECT_FALSE(windows[2].preferred);
  EXPECT_TRUE(windows[3].preferred);
  EXPECT_FALSE(windows[0].preferred);
}

TEST(ListWindowsTest, AWindowMissingFromTheListCountsAsFrontmost) {
  FakeWindowSystem system;
  // Window 20 is at position 0 of the list, and the two unlisted windows get 0 as well. The tie
  // goes to the one that comes first in the snapshot.
  system.content = {window(20, "listed", 400, 300, app("A")), window(21, "unlisted", 400, 300, app("B")),
                    window(22, "unlisted too", 400, 300, app("C"))};
  system.listed = {entry(20, kGonePid)};
  const auto listing = list_windows(system, false);
  ASSERT_TRUE(listing.has_value());
  EXPECT_EQ(listing->windows[1].z_index, 0);
  EXPECT_TRUE(listing->windows[0].preferred);  // first of the windows at 0
  EXPECT_FALSE(listing->windows[1].preferred);
}

// All three bundle identifiers are empty, so only the name and the process can supply what is
// shown.
TEST(ListWindowsTest, NamesComeFromTheApplicationThenItsProcessThenAPlaceholder) {
  FakeWindowSystem system;
  system.content = {
      window(30, "named", 400, 300, app(" Notes ", kGonePid, "")),
      window(31, "ours", 400, 300, app("", ::getpid(), "")),
      window(32, "nameless", 400, 300, app("", kGonePid, "")),
  };
  const auto listing = list_windows(system, false);
  ASSERT_TRUE(listing.has_value());
  const auto& windows = listing->windows;
  // The spaces around the reported name are trimmed.
  EXPECT_EQ(windows[0].app_name, "Notes");
  // This depends on the name of the test program; renaming the program means changing this line.
  EXPECT_EQ(windows[1].app_name, "tests_mac");  // the process's own name
  EXPECT_FALSE(windows[1].executable_path.empty());
  EXPECT_EQ(windows[2].app_name, "Application");
  // No process has this id, so there is no executable to look up and no path to list.
  EXPECT_TRUE(windows[2].executable_path.empty());
  EXPECT_TRUE(windows[2].code_paths.empty());
  EXPECT_EQ(windows[0].bounds, (core::window::WindowBounds{5, 6, 400, 300}));
}

TEST(ListWindowsTest, DocumentsAreReadOnlyWithAccessibilityTrust) {
  FakeWindowSystem system;
  system.content = {window(40, "main.cpp", 400, 300, app("Editor"))};
  // Accessible windows are kept by process id. This one gives no frame, but its title is the same
  // as that of window 40.
  system.accessible[kGonePid] = {{.element = 1, .title = "main.cpp", .frame = std::nullopt,
                                  .document = "file:///work/main.cpp"}};
  auto listing = list_windows(system, false);
  ASSERT_TRUE(listing.has_value());
  EXPECT_EQ(listing->windows[0].document_url, "file:///work/main.cpp");
  ASSERT_TRUE(listing->windows[0].document);
  // The raw URL stays in document_url, while document holds the path taken from it.
  EXPECT_EQ(listing->windows[0].document->value, "/work/main.cpp");

  // The same system is listed again, so trust has to be looked up at each listing and not
  // remembered from the first.
  system.trusted = false;
  listing = list_windows(system, false);
  EXPECT_TRUE(listing->windows[0].document_url.empty());
  EXPECT_FALSE(listing->accessibility);
}

TEST(ListWindowsTest, WithoutScreenAccessTheListIsEmptyUnlessAskingGrantsIt) {
  FakeWindowSystem system;
  system.screen_access = false;
  system.trusted = false;
  // A window is there to be found, so an empty list can only come from the missing permission.
  system.content = {window(50, "a", 400, 300, app("A"))};
  const auto silent = list_windows(system, false);
  ASSERT_TRUE(silent.has_value());
  EXPECT_TRUE(silent->windows.empty());
  EXPECT_FALSE(silent->screen_recording);
  // With false as the second argument the user is not asked, and the snapshot is not even
  // requested.
  EXPECT_FALSE(system.called("ask screen access"));
  EXPECT_FALSE(system.called("content on-screen without-desktop"));

  // Asking changes screen access only. Accessibility stays refused, and the windows are listed all
  // the same.
  system.grants_screen_access_when_asked = true;
  const auto asked = list_windows(system, true);
  ASSERT_TRUE(asked.has_value());
  EXPECT_TRUE(asked->screen_recording);
  EXPECT_FALSE(asked->accessibility);
  EXPECT_EQ(ids(*asked), std::vector<std::uint32_t>{50});
}

TEST(ListWindowsTest, TheSnapshotsFailuresAndWaitAreTheListingsOwn) {
  FakeWindowSystem system;
  // A failure of the snapshot comes back unchanged, with its text and the permission it concerns.
  system.content_failure = MacError::PermissionDenied{"declined", Permission::screen_recording};
  EXPECT_EQ(list_windows(system, false).error(),
            MacError(MacError::PermissionDenied{"declined", Permission::screen_recording}));

  system.content_never_comes = true;
  // The short limit keeps the test quick; the 15s in the message is fixed text and does not follow
  // it.
  const auto waited = list_windows(system, false, Timings{.shareable_content = 20ms});
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(waited.error().message(), "Timed out while macOS listed open windows (15s)");

  // The queue is never run. Setting it from this thread is enough for the thread to count as the
  // main one, where waiting for the snapshot is refused.
  auto queue = std::make_shared<main_thread::SerialQueue>();
  main_thread::set_main_queue(queue);
  const auto on_main = list_windows(system, false);
  // The main queue is shared by the whole process, so it is cleared before the check; otherwise
  // later tests on this thread would be refused too.
  main_thread::set_main_queue(nullptr);
  EXPECT_EQ(on_main.error().message(), "listed open windows must not be called on the main thread");
}

TEST(FrontWindowTest, TheFirstOrdinaryLargeEnoughWindowOfAnotherProcess) {
  FakeWindowSystem system;
  const std::int32_t own = ::getpid();
  // Each of the first four entries fails one rule: our own process, no process, layer 101, width
  // 79. The fifth is exactly 80 by 40 and is taken, although the larger sixth follows.
  system.listed = {
      {.number = 1, .pid = own, .owner_name = "", .layer = 0, .bounds = {0, 0, 800, 600}},
      {.number = 2, .pid = std::nullopt, .owner_name = "", .layer = 0, .bounds = {0, 0, 800, 600}},
      {.number = 3, .pid = 7, .owner_name = "", .layer = 101, .bounds = {0, 0, 800, 600}},
      {.number = 4, .pid = 7, .owner_name = "", .layer = 0, .bounds = {0, 0, 79, 600}},
      {.number = 5, .pid = 7, .owner_name = "", .layer = 0, .bounds = {0, 0, 80, 40}},
      {.number = 6, .pid = 8, .owner_name = "", .layer = 0, .bounds = {0, 0, 800, 600}},
  };
  EXPECT_EQ(front_window_outside_this_process(system), 5u);
  // Only our own window and the one without a process remain, so there is no answer.
  system.listed.resize(2);
  EXPECT_EQ(front_window_outside_this_process(system), std::nullopt);

  // The order keeps our own window, unlike the search above, but leaves out the entry without a
  // process.
  const auto order = window_order(system);
  ASSERT_EQ(order.size(), 1u);
  EXPECT_EQ(order[0].window_number, 1u);
  EXPECT_EQ(order[0].order, 0u);
}

}  // namespace
}  // namespace mac::windows
