/*
 * Binds two libpng functions at run time; the static in load_libpng keeps the first outcome,
 * success or failure, so a failed load is not tried again.
 */
#include "mac/capture/libpng.hpp"

#include "base/dynamic/library.hpp"
#include "base/try.hpp"

namespace mac::capture {
namespace {

std::expected<Libpng, std::string> load() {
  const auto library = TRY(base::dynamic::Library::open("libpng16.so.16"));
  Libpng png{};
  TRY(library.bind(png.png_image_write_to_stdio, "png_image_write_to_stdio"));
  TRY(library.bind(png.png_image_free, "png_image_free"));
  return png;
}

}  // namespace

const std::expected<Libpng, std::string>& load_libpng() {
  static const auto loaded = load();
  return loaded;
}

}  // namespace mac::capture
