/*
 * A search path that is set but empty is used as it stands; only an absent one falls back to the
 * children's path.
 */
#include "relay/connections/settings.hpp"

#include "pi/paths.hpp"

namespace relay::connections {

std::string search_path(const Settings& settings) {
  return settings.search_path ? *settings.search_path : pi::paths::child_search_path();
}

}  // namespace relay::connections
