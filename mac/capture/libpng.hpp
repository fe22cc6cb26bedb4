#pragma once
// libpng's simplified writing functions, taken from the library at the first screenshot written.
#include <png.h>

#include <expected>
#include <string>

namespace mac::capture {

struct Libpng {
  decltype(&::png_image_write_to_stdio) png_image_write_to_stdio;
  decltype(&::png_image_free) png_image_free;
};

// Loaded on the first call; else the text naming the library or the symbol that is missing.
const std::expected<Libpng, std::string>& load_libpng();

}  // namespace mac::capture
