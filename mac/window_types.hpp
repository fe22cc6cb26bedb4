#pragma once
// The records of window listing, capture and focusing that pass between the layer and its callers.
#include <cstdint>
#include <string>
#include <vector>

#include "core/window.hpp"

namespace mac {

// One window of the system's on-screen window list, front first.
struct WindowOrderEntry {
  std::string owner_name;  // empty when the window names no application
  std::int64_t layer = 0;  // 0: an ordinary window
  core::window::WindowBounds bounds;
  std::size_t order = 0;  // position in the system's list, counting the entries left out too
  std::uint32_t window_number = 0;
  std::int32_t pid = 0;
  bool operator==(const WindowOrderEntry&) const = default;
};

struct WindowListing {
  std::vector<core::window::WindowCandidate> windows;
  bool screen_recording = false;
  bool accessibility = false;
};

// The window to capture or focus, copied from a WindowCandidate.
struct WindowTarget {
  std::string bundle_id;
  std::string title;
  core::window::WindowBounds bounds;
  std::uint32_t window_id = 0;
  std::int32_t pid = 0;

  static WindowTarget of(const core::window::WindowCandidate& candidate) {
    return {candidate.bundle_id, candidate.title, candidate.bounds, candidate.window_id, candidate.pid};
  }
};

struct WindowCapture {
  double scale = 1.0;  // pixels per point
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool fallback = false;  // the picture of the screen's area, not of the window itself
};

// A running application's paths and names; each empty when the system gives none.
struct AppPaths {
  std::string bundle_path;
  std::string executable_path;
  std::string bundle_identifier;
  std::string localized_name;
  bool operator==(const AppPaths&) const = default;
};

}  // namespace mac
