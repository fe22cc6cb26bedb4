#pragma once
#include <cstdint>

namespace mac::gui {

// An 8-bit colour with its opacity.
struct Rgba {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 255;
  bool operator==(const Rgba&) const = default;
};

}  // namespace mac::gui
