#pragma once
// The Damage extension's functions, from libXdamage at the first window this process redirects itself.
#include <X11/extensions/Xdamage.h>

#include <expected>
#include <string>

namespace mac::x11 {

struct Xdamage {
  decltype(&::XDamageQueryExtension) XDamageQueryExtension;
  decltype(&::XDamageCreate) XDamageCreate;
  decltype(&::XDamageDestroy) XDamageDestroy;
};

// Loaded on the first call; else the text naming the library or the symbol that is missing.
const std::expected<Xdamage, std::string>& load_xdamage();

}  // namespace mac::x11
