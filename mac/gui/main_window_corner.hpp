#pragma once
// The main window's rounded corners (mac/corner/main_window_corner.hpp) on X11: the window's bounding
// shape (X Shape extension) cut to a rounded rectangle, which needs no compositor. The window is the
// application's window labelled `main_label`; until it is shown the styling is tried twice every
// 100 ms, 100 times in all, then given up silently. Full screen takes the shape away and leaving it puts
// it back, and a resize cuts the shape again.
#include <memory>
#include <string>

#include "mac/corner/main_window_corner.hpp"
#include "mac/gui/application.hpp"

namespace mac::gui {

std::shared_ptr<corner::MainWindowCorner> main_window_corner(ApplicationRef application, std::string main_label);

}  // namespace mac::gui
