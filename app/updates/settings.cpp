/*
 * Turns the two build macros, or empty strings where they are undefined, into run-time settings,
 * leaving the executable and the request limit at their defaults.
 */
#include "app/updates/settings.hpp"

#include "app/shell/product.hpp"

#ifndef PELORIN_UPDATE_MANIFEST_URL
#define PELORIN_UPDATE_MANIFEST_URL ""
#endif
#ifndef PELORIN_UPDATE_PUBLIC_KEY
#define PELORIN_UPDATE_PUBLIC_KEY ""
#endif

namespace app::updates {

Settings build_settings() {
  return {.manifest_url = PELORIN_UPDATE_MANIFEST_URL,
          .public_key = PELORIN_UPDATE_PUBLIC_KEY,
          .current_version = std::string(shell::kVersion)};
}

}  // namespace app::updates
