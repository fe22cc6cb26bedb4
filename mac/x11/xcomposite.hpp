#pragma once
// The Composite extension's functions, from libXcomposite at the first window whose pixels are read.
#include <X11/extensions/Xcomposite.h>

#include <expected>
#include <string>

namespace mac::x11 {

struct Xcomposite {
  decltype(&::XCompositeQueryExtension) XCompositeQueryExtension;
  decltype(&::XCompositeQueryVersion) XCompositeQueryVersion;
  decltype(&::XCompositeNameWindowPixmap) XCompositeNameWindowPixmap;
  decltype(&::XCompositeRedirectWindow) XCompositeRedirectWindow;
  decltype(&::XCompositeUnredirectWindow) XCompositeUnredirectWindow;
};

// Loaded on the first call; else the text naming the library or the symbol that is missing.
const std::expected<Xcomposite, std::string>& load_xcomposite();

}  // namespace mac::x11
