#include <algorithm>
#include <cmath>
#include <limits>

#include "mac/capture/capture.hpp"

namespace mac::capture {
namespace {

std::uint32_t whole_pixels(double length) {
  if (!std::isfinite(length)) return 1;
  const double rounded = std::round(length);
  if (rounded < 1) return 1;
  if (rounded > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(rounded);
}

}  // namespace

PixelSize pixel_size(const core::window::WindowBounds& frame, double scale, std::uint32_t longest_side) {
  double width = frame.width * scale;
  double height = frame.height * scale;
  const double larger = std::max(width, height);
  if (longest_side != 0 && larger > longest_side) {
    const double factor = longest_side / larger;
    width *= factor;
    height *= factor;
  }
  // The floor of one pixel comes last: applied before the reduction, a very thin window would
  // round to nothing.
  return {whole_pixels(width), whole_pixels(height)};
}

}  // namespace mac::capture
