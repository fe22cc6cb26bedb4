#pragma once
// Reading back the PNG files that captures write, with libpng's own decoder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace test_support::mac {

struct DecodedPng {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb;  // rows top to bottom, three bytes a pixel

  std::uint32_t pixel(std::uint32_t x, std::uint32_t y) const;  // 0xRRGGBB
  // Every pixel has this colour.
  bool all(std::uint32_t colour) const;
};

// Nothing when the bytes are not a complete, valid PNG.
std::optional<DecodedPng> decode_png(std::string_view bytes);
std::optional<DecodedPng> read_png(const std::filesystem::path& path);

}  // namespace test_support::mac
