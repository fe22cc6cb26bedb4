/*
 * Binds the Composite functions from the shared library at run time and keeps the outcome for the
 * life of the process.
 */
#include "mac/x11/xcomposite.hpp"

#include "base/dynamic/library.hpp"
#include "base/try.hpp"

namespace mac::x11 {
namespace {

std::expected<Xcomposite, std::string> load() {
  const auto library = TRY(base::dynamic::Library::open("libXcomposite.so.1"));
  Xcomposite x{};
  // The first symbol that cannot be bound ends the load, so callers never receive a partly filled
  // table.
  TRY(library.bind(x.XCompositeQueryExtension, "XCompositeQueryExtension"));
  TRY(library.bind(x.XCompositeQueryVersion, "XCompositeQueryVersion"));
  TRY(library.bind(x.XCompositeNameWindowPixmap, "XCompositeNameWindowPixmap"));
  TRY(library.bind(x.XCompositeRedirectWindow, "XCompositeRedirectWindow"));
  TRY(library.bind(x.XCompositeUnredirectWindow, "XCompositeUnredirectWindow"));
  return x;
}

}  // namespace

const std::expected<Xcomposite, std::string>& load_xcomposite() {
  // A failure is cached too: later calls return the same error without another attempt.
  static const auto loaded = load();
  return loaded;
}

}  // namespace mac::x11
