/*
 * Pins the text that message() gives for a MacError, by walking a table of errors and the exact
 * wording expected of each.
 */
#include <cerrno>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "mac/mac_error.hpp"

namespace mac {
namespace {

TEST(MacErrorTest, EachCaseReadsAsItsFixedText) {
  struct Case {
    MacError error;
    std::string text;
  };
  // Some kinds build a sentence around their words, so those must fit it: "listed open windows"
  // with 15 becomes "Timed out while macOS listed open windows (15s)". PermissionDenied,
  // Unavailable and Failed return their text as it is and need a complete message. Io adds the
  // error's number to the system's own description.
  const Case cases[] = {
      {MacError::DesktopAppRequired{"choosing a folder"}, "choosing a folder requires the macOS desktop app"},
      {MacError::PermissionDenied{"Accessibility access is required to focus an exact window",
                                  Permission::accessibility},
       "Accessibility access is required to focus an exact window"},
      {MacError::TimedOut{"listed open windows", 15}, "Timed out while macOS listed open windows (15s)"},
      {MacError::Unavailable{"HUD window is not open"}, "HUD window is not open"},
      {MacError::OnMainThread{"resolved the attached window"},
       "resolved the attached window must not be called on the main thread"},
      {MacError::MainRunLoopNotRunning{"closing a HUD panel"},
       "closing a HUD panel needs the macOS main run loop, which is not running"},
      {MacError::Failed{"chat ID is invalid"}, "chat ID is invalid"},
      {MacError::Io{std::error_code(ENOENT, std::system_category())}, "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.text);
}

}  // namespace
}  // namespace mac
