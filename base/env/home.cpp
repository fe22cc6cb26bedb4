/*
 * Reads HOME and tests its first character, which also turns away an empty value.
 */
#include "base/env/home.hpp"

#include <cstdlib>

namespace base::env {

std::optional<std::filesystem::path> home_directory() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home != '/') return std::nullopt;
  return std::filesystem::path(home);
}

}  // namespace base::env
