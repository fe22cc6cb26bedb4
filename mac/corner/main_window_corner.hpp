#pragma once
// Rounded corners of the desktop's main window, styled later on the main thread.
#include <expected>

#include "mac/mac_error.hpp"

namespace mac::corner {

class MainWindowCorner {
 public:
  virtual ~MainWindowCorner() = default;
  // Schedules the styling without waiting when `radius` is above 0.
  virtual std::expected<void, MacError> apply_main_window_corner(double radius) = 0;
};

}  // namespace mac::corner
