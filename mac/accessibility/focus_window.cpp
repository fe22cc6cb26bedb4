/*
 * Finds the target window, raises it and activates its application, reporting each way this can
 * fail.
 */
#include "mac/accessibility/accessibility.hpp"

namespace mac::accessibility {

std::expected<void, MacError> focus_window(WindowSystem& system, const WindowTarget& target) {
  // find_window also gives nothing without access, so this test comes first to tell a missing
  // permission from a missing window.
  if (!system.accessibility_trusted()) {
    return std::unexpected(MacError::PermissionDenied{"Accessibility access is required to focus an exact window",
                                                      Permission::accessibility});
  }
  const auto window = find_window(system, target.pid, target.title, target.bounds);
  if (!window) return std::unexpected(MacError::Unavailable{"The attached window is no longer available"});
  const bool raised = system.raise(*window);
  system.activate_application(target.pid);
  // Reported only now, so that a refused raise does not skip the activation.
  if (!raised) return std::unexpected(MacError::Failed{"macOS did not allow that window to be raised"});
  return {};
}

}  // namespace mac::accessibility
