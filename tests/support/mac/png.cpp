/*
 * Decodes PNG data into plain RGB bytes through libpng's simplified API, whatever colour type the
 * file has.
 */
#include "tests/support/mac/png.hpp"

#include <png.h>

#include "base/fs/read_file.hpp"

namespace test_support::mac {

std::uint32_t DecodedPng::pixel(std::uint32_t x, std::uint32_t y) const {
  // Three bytes a pixel: with a width of 10, x 2 and y 1 start at byte (10 + 2) * 3 = 36.
  const auto* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
  return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}

// Stops at the first pixel that differs; an image without pixels counts as all of the colour.
bool DecodedPng::all(std::uint32_t colour) const {
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      if (pixel(x, y) != colour) return false;
    }
  }
  return true;
}

std::optional<DecodedPng> decode_png(std::string_view bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  // Set between the two calls: the first fills in the file's own format, and both the buffer size
  // and the conversion follow this one.
  image.format = PNG_FORMAT_RGB;
  DecodedPng decoded;
  decoded.width = image.width;
  decoded.height = image.height;
  decoded.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, decoded.rgb.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return decoded;
}

std::optional<DecodedPng> read_png(const std::filesystem::path& path) {
  auto bytes = base::fs::read_file(path);
  if (!bytes) return std::nullopt;
  return decode_png(*bytes);
}

}  // namespace test_support::mac
