#pragma once
// The window system of this machine: other applications' windows on an X server, through Xlib.
//
// X11 lets every client of a display read and raise every window, so both permissions mean that a
// display is reachable, and asking for them shows nothing. A window's process is its _NET_WM_PID
// (windows without one name no application), its application the class part of WM_CLASS (bundle id
// and name alike), its title _NET_WM_NAME or WM_NAME. X11 has no document attribute, so no window
// names a document. Pictures are at one pixel per point.
#include <functional>
#include <memory>

#include "mac/window_system.hpp"
#include "mac/x11/connection.hpp"

namespace mac::x11 {

class XWindowSystem final : public WindowSystem {
 public:
  // Asked for the connection at each call; none: no display is reachable.
  using ConnectionSource = std::function<std::shared_ptr<Connection>()>;
  explicit XWindowSystem(ConnectionSource connect);

  bool screen_capture_access() override;
  bool request_screen_capture_access() override;
  bool accessibility_trusted() override;
  bool request_accessibility_trust() override;
  std::vector<ListedWindow> window_list() override;
  void shareable_content(ContentOptions options, Completion<std::vector<ContentWindow>> done) override;
  double pixel_scale(const ContentWindow& window) override;
  void screenshot(const ContentWindow& window, std::uint32_t width, std::uint32_t height,
                  Completion<Image> done) override;
  std::optional<Image> window_list_image(std::uint32_t window_id) override;
  std::optional<std::vector<AccessibleWindow>> accessible_windows(std::int32_t pid) override;
  bool raise(const AccessibleWindow& window) override;
  void activate_application(std::int32_t pid) override;

 private:
  bool reachable();
  ConnectionSource connect_;
};

// The process's window system, over connect_window_server.
std::shared_ptr<WindowSystem> window_system();

}  // namespace mac::x11
