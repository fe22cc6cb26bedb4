/*
 * Binds the Damage functions at run time, all or none, and hands every caller the same stored
 * result.
 */
#include "mac/x11/xdamage.hpp"

#include "base/dynamic/library.hpp"
#include "base/try.hpp"

namespace mac::x11 {
namespace {

std::expected<Xdamage, std::string> load() {
  const auto library = TRY(base::dynamic::Library::open("libXdamage.so.1"));
  Xdamage x{};
  TRY(library.bind(x.XDamageQueryExtension, "XDamageQueryExtension"));
  TRY(library.bind(x.XDamageCreate, "XDamageCreate"));
  TRY(library.bind(x.XDamageDestroy, "XDamageDestroy"));
  return x;
}

}  // namespace

const std::expected<Xdamage, std::string>& load_xdamage() {
  // Runs load once, even with concurrent first calls; a failed load is not retried.
  static const auto loaded = load();
  return loaded;
}

}  // namespace mac::x11
