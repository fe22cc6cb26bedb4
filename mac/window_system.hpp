#pragma once
// What the window features ask of the system that shows other applications' windows: the permissions,
// the window list, a snapshot of the windows that can be captured, pictures of one window, and the
// windows of one process for focusing. The listing, capture and focusing rules run over it, so they
// hold on any system; x11/window_system.hpp is the one for this machine.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/window.hpp"
#include "mac/image.hpp"
#include "mac/mac_error.hpp"

namespace mac {

// One entry of the window list, front first, as the system gives it.
struct ListedWindow {
  std::uint32_t number = 0;
  std::optional<std::int32_t> pid;  // none: the window names no process
  std::string owner_name;
  std::int64_t layer = 0;
  core::window::WindowBounds bounds;
};

struct OwningApplication {
  std::int32_t pid = 0;
  std::string bundle_id;
  std::string application_name;
};

// One window of a snapshot of the windows that can be captured.
struct ContentWindow {
  std::uint32_t window_id = 0;
  std::string title;
  core::window::WindowBounds frame;
  std::int64_t layer = 0;
  std::optional<OwningApplication> owner;
};

struct ContentOptions {
  bool exclude_desktop_windows = true;
  bool on_screen_only = true;
};

// A window of one process as focusing sees it. `frame` is none when its position or size cannot be read.
struct AccessibleWindow {
  std::uint64_t element = 0;  // the system's handle of the window
  std::string title;
  std::optional<core::window::WindowBounds> frame;
  std::optional<std::string> document;
};

template <class T>
using Completion = std::function<void(std::expected<T, MacError>)>;

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  virtual bool screen_capture_access() = 0;
  // May show the system's request; answers the access afterwards.
  virtual bool request_screen_capture_access() = 0;
  virtual bool accessibility_trusted() = 0;
  virtual bool request_accessibility_trust() = 0;

  // The on-screen windows, front first, desktop elements left out.
  virtual std::vector<ListedWindow> window_list() = 0;

  // The snapshot, handed to `done` once, on any thread, now or later (or never, when the system hangs).
  virtual void shareable_content(ContentOptions options, Completion<std::vector<ContentWindow>> done) = 0;
  // Pixels per point in the window's pictures, the screen's fallback picture included; 0 when unknown.
  virtual double pixel_scale(const ContentWindow& window) = 0;
  // The window's own pixels at the given size, handed to `done` once like the snapshot.
  virtual void screenshot(const ContentWindow& window, std::uint32_t width, std::uint32_t height,
                          Completion<Image> done) = 0;
  // The window's area as the screen shows it, at the screen's own size; none when it is not shown.
  virtual std::optional<Image> window_list_image(std::uint32_t window_id) = 0;

  // The process's windows in the system's order; none when they cannot be read.
  virtual std::optional<std::vector<AccessibleWindow>> accessible_windows(std::int32_t pid) = 0;
  // False: the system refused.
  virtual bool raise(const AccessibleWindow& window) = 0;
  virtual void activate_application(std::int32_t pid) = 0;
};

}  // namespace mac
