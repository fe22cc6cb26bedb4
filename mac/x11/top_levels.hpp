#pragma once
// The windows of the screen as applications made them, front first. Each child of the root is a
// top-level window or, under a reparenting window manager, the frame around one; the application's
// own window is the one that carries WM_STATE, or the child itself when none does (no window manager).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/window.hpp"
#include "mac/x11/connection.hpp"

namespace mac::x11 {

// Layers, as a window list orders them: 0 for the windows applications show and a window manager
// manages, others for the desktop below them and docks, notifications and menus (override-redirect
// windows) above them.
inline constexpr std::int64_t kDesktopLayer = -1;
inline constexpr std::int64_t kDockLayer = 20;
inline constexpr std::int64_t kNotificationLayer = 21;
inline constexpr std::int64_t kOverrideRedirectLayer = 101;

struct TopLevel {
  unsigned long frame = 0;   // the root's child
  unsigned long client = 0;  // the application's own window: the window id the layer shows
  bool viewable = false;
  bool managed = false;  // a window manager looks after it (WM_STATE)
  core::window::WindowBounds bounds;  // the client's area in root coordinates
  std::optional<std::int32_t> pid;
  std::string app_class;
  std::string title;
  std::int64_t layer = 0;
};

std::vector<TopLevel> top_levels(Connection::Held& held);

// The top-level whose application window `client` is; none when it is no such window (any more).
std::optional<TopLevel> top_level_of(Connection::Held& held, unsigned long client);

}  // namespace mac::x11
