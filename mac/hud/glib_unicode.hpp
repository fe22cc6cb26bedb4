#pragma once
// GLib's Unicode classes, taken from the library at the first panel name made: only the desktop names
// panels, and it has GLib loaded already with GTK; the service and the other roles then never load it.
#include <glib.h>

#include <expected>
#include <string>

namespace mac::hud {

struct GlibUnicode {
  decltype(&::g_unichar_isalpha) g_unichar_isalpha;
  decltype(&::g_unichar_type) g_unichar_type;
};

// Loaded on the first call; else the text naming the library or the symbol that is missing.
const std::expected<GlibUnicode, std::string>& load_glib_unicode();

}  // namespace mac::hud
