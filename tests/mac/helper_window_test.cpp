// The test kit's other application, as X11's own tools see it: the tests of the window layer rely
// on it showing exactly what it was given.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/process/run.hpp"
#include "tests/support/base/programs.hpp"
#include "tests/support/mac/helper_window.hpp"
#include "tests/support/mac/xvfb.hpp"

namespace {

using test_support::mac::HelperWindow;
using test_support::mac::WindowSettings;
using test_support::mac::Xvfb;

// Returns what the program printed, or a fixed text such as "xprop failed" when it can't be
// started or exits with an error. A test can expect that text, as the check after close() does.
std::string tool(const std::string& program, std::vector<std::string> arguments) {
  auto output = base::process::run(test_support::command(program, std::move(arguments)));
  if (!output || !output->status.success()) return program + " failed";
  return output->out;
}

TEST(HelperWindowTest, ShowsTheWindowItWasAskedFor) {
  Xvfb server;
  WindowSettings settings;
  // Four different numbers, so a mix-up of position and size would show in the output.
  settings.frame = {.x = 30, .y = 40, .width = 321, .height = 123};
  settings.titled("Notes - draft");
  settings.wm_class = std::pair{"notes", "Notes"};
  // The number the window claims in its property; it need not be the process that made the window.
  settings.pid = 4242;
  settings.type = "dock";
  HelperWindow window(server, settings);
  const std::string id = std::to_string(window.window());

  const auto properties = tool("xprop", {"-display", server.display(), "-id", id, "_NET_WM_NAME", "WM_NAME",
                                         "WM_CLASS", "_NET_WM_PID", "_NET_WM_WINDOW_TYPE"});
  EXPECT_NE(properties.find("_NET_WM_NAME(UTF8_STRING) = \"Notes - draft\""), std::string::npos) << properties;
  // The property holds two strings, the instance name first and the class name second, in the
  // order of the pair above.
  EXPECT_NE(properties.find("WM_CLASS(STRING) = \"notes\", \"Notes\""), std::string::npos) << properties;
  EXPECT_NE(properties.find("_NET_WM_PID(CARDINAL) = 4242"), std::string::npos) << properties;
  EXPECT_NE(properties.find("_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_DOCK"), std::string::npos)
      << properties;

  const auto geometry = tool("xwininfo", {"-display", server.display(), "-id", id});
  // The line break at the end keeps 30 from also matching a longer number such as 300.
  EXPECT_NE(geometry.find("Absolute upper-left X:  30\n"), std::string::npos) << geometry;
  EXPECT_NE(geometry.find("Absolute upper-left Y:  40\n"), std::string::npos) << geometry;
  EXPECT_NE(geometry.find("Width: 321\n"), std::string::npos) << geometry;
  // IsViewable means that the window and all its ancestors are mapped.
  EXPECT_NE(geometry.find("Map State: IsViewable"), std::string::npos) << geometry;

  window.close();
  // Once the window is destroyed its id names nothing and xwininfo exits with an error. There is
  // no polling, so close() must have taken effect by the time it returns.
  EXPECT_EQ(tool("xwininfo", {"-display", server.display(), "-id", id}), "xwininfo failed");
}

TEST(HelperWindowTest, LeavesOutWhatItWasToldToLeaveOut) {
  Xvfb server;
  WindowSettings settings;
  settings.without_pid = true;
  settings.override_redirect = true;
  HelperWindow window(server, settings);
  const std::string id = std::to_string(window.window());

  // Without property names xprop lists every property of the window, so the two searches cover all
  // that is set.
  const auto properties = tool("xprop", {"-display", server.display(), "-id", id});
  EXPECT_EQ(properties.find("_NET_WM_PID"), std::string::npos) << properties;
  // No class was given in the settings, and then the property is left out instead of being written
  // empty.
  EXPECT_EQ(properties.find("WM_CLASS"), std::string::npos) << properties;
  const auto state = tool("xwininfo", {"-display", server.display(), "-id", id});
  // Override redirect is a window attribute and not a property, so it is read from xwininfo.
  EXPECT_NE(state.find("Override Redirect State: yes"), std::string::npos) << state;
}

}  // namespace
