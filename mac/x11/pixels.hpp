#pragma once
// Pixels from the X server: a window's own, and the screen's picture of an area.
#include <expected>
#include <optional>
#include <string>

#include "core/window.hpp"
#include "mac/image.hpp"
#include "mac/x11/connection.hpp"
#include "mac/x11/top_levels.hpp"

namespace mac::x11 {

// The window's own pixels at its own size, from a pixmap of it so that windows in front of it do not
// show: the one a compositing manager keeps, or, where none runs, one the window is redirected into
// for the capture. Without the Composite extension (or a pixmap), from the window as it shows on the
// screen, which the server refuses when part of it is off the screen. The failure is the server's text.
std::expected<Image, std::string> window_pixels(Connection::Held& held, const TopLevel& window);

// The part of the screen inside `area`; none when no part of it is on the screen.
std::optional<Image> screen_area(Connection::Held& held, const core::window::WindowBounds& area);

}  // namespace mac::x11
