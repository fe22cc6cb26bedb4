/*
 * Implements the WindowSystem interface on top of the X11 helpers. Each operation asks connect_
 * for a connection, holds it while it talks to the server, and looks windows up afresh, so no
 * window state is kept between calls. Window ids handed out are client windows, and later calls
 * resolve them back to a frame through top_level_of. Without a connection, the completion-based
 * calls report a failure and the others return an empty or false result.
 */
#include "mac/x11/window_system.hpp"

#include "mac/x11/connect_window_server.hpp"
#include "mac/x11/pixels.hpp"
#include "mac/x11/raise.hpp"
#include "mac/x11/top_levels.hpp"

namespace mac::x11 {

XWindowSystem::XWindowSystem(ConnectionSource connect) : connect_(std::move(connect)) {}

bool XWindowSystem::reachable() { return connect_() != nullptr; }

bool XWindowSystem::screen_capture_access() { return reachable(); }
bool XWindowSystem::request_screen_capture_access() { return reachable(); }
bool XWindowSystem::accessibility_trusted() { return reachable(); }
bool XWindowSystem::request_accessibility_trust() { return reachable(); }

std::vector<ListedWindow> XWindowSystem::window_list() {
  const auto connection = connect_();
  if (!connection) return {};
  // Declared after the connection, so the hold is released before this reference to the connection
  // is.
  auto held = connection->hold();
  std::vector<ListedWindow> listed;
  for (auto& top : top_levels(held)) {
    if (!top.viewable || top.layer == kDesktopLayer) continue;
    listed.push_back({static_cast<std::uint32_t>(top.client), top.pid, std::move(top.app_class), top.layer, top.bounds});
  }
  return listed;
}

void XWindowSystem::shareable_content(ContentOptions options, Completion<std::vector<ContentWindow>> done) {
  const auto connection = connect_();
  if (!connection) return done(std::unexpected(MacError::Failed{"macOS could not list open windows"}));
  std::vector<ContentWindow> content;
  {
    // The inner scope ends the hold before done runs, so the completion does not execute while the
    // connection is held.
    auto held = connection->hold();
    for (auto& top : top_levels(held)) {
      if (options.on_screen_only && !top.viewable) continue;
      if (options.exclude_desktop_windows && top.layer == kDesktopLayer) continue;
      ContentWindow window{static_cast<std::uint32_t>(top.client), std::move(top.title), top.bounds, top.layer, std::nullopt};
      // A window without a process id keeps an empty owner, even if its class is known.
      if (top.pid) window.owner = OwningApplication{*top.pid, top.app_class, top.app_class};
      content.push_back(std::move(window));
    }
  }
  done(std::move(content));
}

double XWindowSystem::pixel_scale(const ContentWindow&) { return 1.0; }

void XWindowSystem::screenshot(const ContentWindow& window, std::uint32_t width, std::uint32_t height,
                               Completion<Image> done) {
  const auto connection = connect_();
  if (!connection) return done(std::unexpected(MacError::Failed{"macOS could not capture the attached window"}));
  // This error stands when top_level_of finds nothing; otherwise window_pixels replaces it with a
  // picture or its own error.
  std::expected<Image, std::string> pixels = std::unexpected(std::string("the window is gone"));
  {
    auto held = connection->hold();
    if (const auto top = top_level_of(held, window.window_id)) pixels = window_pixels(held, *top);
  }
  if (!pixels) return done(std::unexpected(MacError::Failed{std::move(pixels.error())}));
  done(resized(*pixels, width, height));
}

std::optional<Image> XWindowSystem::window_list_image(std::uint32_t window_id) {
  const auto connection = connect_();
  if (!connection) return std::nullopt;
  auto held = connection->hold();
  const auto top = top_level_of(held, window_id);
  // The picture is taken from the screen at the window's bounds, so a window that is not viewable
  // has nothing there to read.
  if (!top || !top->viewable) return std::nullopt;
  return screen_area(held, top->bounds);
}

std::optional<std::vector<AccessibleWindow>> XWindowSystem::accessible_windows(std::int32_t pid) {
  const auto connection = connect_();
  if (!connection) return std::nullopt;
  auto held = connection->hold();
  std::vector<AccessibleWindow> windows;
  for (auto& top : top_levels(held)) {
    // An empty pid never equals the requested one, so unowned windows drop out. Managed windows
    // stay even when not viewable, for instance minimized ones, whereas window_list leaves those
    // out.
    if (top.pid != pid || !(top.viewable || top.managed)) continue;
    windows.push_back({top.client, std::move(top.title), top.bounds, std::nullopt});
  }
  return windows;
}

bool XWindowSystem::raise(const AccessibleWindow& window) {
  const auto connection = connect_();
  if (!connection) return false;
  auto held = connection->hold();
  // The element is the client id that accessible_windows gave out. Looking it up again supplies
  // the current frame and catches a window that closed since.
  const auto top = top_level_of(held, window.element);
  return top && raise_window(held, *top);
}

// Raising the window through the window manager activates its application already.
void XWindowSystem::activate_application(std::int32_t) {}

std::shared_ptr<WindowSystem> window_system() {
  // Built once, on the first call, and shared by all callers; initialization of a local static is
  // thread-safe.
  static const auto system = std::make_shared<XWindowSystem>(&connect_window_server);
  return system;
}

}  // namespace mac::x11
