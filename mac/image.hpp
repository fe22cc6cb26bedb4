#pragma once
// A picture in memory: rows from top to bottom, three bytes (red, green, blue) a pixel.
#include <cstdint>
#include <vector>

namespace mac {

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb;
};

// The picture at another size: each new pixel the mean of the pixels it covers when smaller, the
// nearest one when larger. Both sizes are at least 1 by 1.
Image resized(const Image& image, std::uint32_t width, std::uint32_t height);

}  // namespace mac
