#pragma once
// A window of the application kept above another one and with it, as a child window: on X11 the child
// becomes transient for the parent, which the window manager keeps on top of it and minimises with it.
// Main thread only.
#include <expected>
#include <string_view>

#include "mac/mac_error.hpp"

namespace mac::gui {

class Application;

// Both windows are found by their exact titles. A child that already has a parent keeps it. Fails with
// "the main window is not available" or "the link window is not available".
std::expected<void, MacError> attach_child_window(Application& application, std::string_view main_title,
                                                  std::string_view child_title);

}  // namespace mac::gui
