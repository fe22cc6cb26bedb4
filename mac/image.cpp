/*
 * Resizes by averaging: span() maps each target row and column to a range of source pixels, and
 * resized() takes the rounded mean of each block.
 */
#include "mac/image.hpp"

#include <algorithm>

namespace mac {
namespace {

// The source pixels [first, last) that target pixel `index` of `target` covers, never none.
std::pair<std::uint64_t, std::uint64_t> span(std::uint64_t index, std::uint64_t source, std::uint64_t target) {
  // Going from 10 to 4 gives [0,2), [2,5), [5,7), [7,10), so each source pixel is used once. Going
  // from 2 to 5 picks 0, 0, 0, 1, 1, where first + 1 keeps the range from being empty. The
  // products of 32-bit sizes fit in 64 bits.
  const std::uint64_t first = index * source / target;
  const std::uint64_t last = std::max(first + 1, (index + 1) * source / target);
  return {first, std::min(last, source)};
}

}  // namespace

Image resized(const Image& image, std::uint32_t width, std::uint32_t height) {
  if (width == image.width && height == image.height) return image;
  Image out{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
  // An empty source gives a black picture of the size asked for, as the bytes start at zero.
  if (image.width == 0 || image.height == 0) return out;
  for (std::uint32_t y = 0; y < height; ++y) {
    const auto [top, bottom] = span(y, image.height, height);
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto [left, right] = span(x, image.width, width);
      std::uint64_t sums[3] = {0, 0, 0};
      for (auto row = top; row < bottom; ++row) {
        const std::uint8_t* pixel = &image.rgb[(row * image.width + left) * 3];
        for (auto column = left; column < right; ++column, pixel += 3) {
          sums[0] += pixel[0];
          sums[1] += pixel[1];
          sums[2] += pixel[2];
        }
      }
      const std::uint64_t count = (bottom - top) * (right - left);
      std::uint8_t* target = &out.rgb[(std::size_t{y} * width + x) * 3];
      for (int channel = 0; channel < 3; ++channel) {
        // Adding half the count rounds to the nearest value: a sum of 5 over 2 pixels gives (5 +
        // 1) / 2 = 3.
        target[channel] = static_cast<std::uint8_t>((sums[channel] + count / 2) / count);
      }
    }
  }
  return out;
}

}  // namespace mac
