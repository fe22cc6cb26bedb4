/*
 * Binds two of GLib's character tests by name at run time and keeps the outcome for later callers.
 */
#include "mac/hud/glib_unicode.hpp"

#include "base/dynamic/library.hpp"
#include "base/try.hpp"

namespace mac::hud {
namespace {

std::expected<GlibUnicode, std::string> load() {
  const auto library = TRY(base::dynamic::Library::open("libglib-2.0.so.0"));
  GlibUnicode glib{};
  TRY(library.bind(glib.g_unichar_isalpha, "g_unichar_isalpha"));
  TRY(library.bind(glib.g_unichar_type, "g_unichar_type"));
  return glib;
}

}  // namespace

const std::expected<GlibUnicode, std::string>& load_glib_unicode() {
  // Initialised once, also when threads race for it; a failure is kept as well and not tried
  // again.
  static const auto loaded = load();
  return loaded;
}

}  // namespace mac::hud
