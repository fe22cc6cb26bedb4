/*
 * Resolves the optional settings, with this process's own value as the fallback; a value that is
 * set wins even when it is empty.
 */
#include "relay/mcp/settings.hpp"

#include "base/env/home.hpp"
#include "pi/paths.hpp"

namespace relay::mcp {

std::string search_path(const Settings& settings) {
  return settings.search_path ? *settings.search_path : pi::paths::child_search_path();
}

std::optional<std::filesystem::path> home(const Settings& settings) {
  return settings.home ? settings.home : base::env::home_directory();
}

}  // namespace relay::mcp
