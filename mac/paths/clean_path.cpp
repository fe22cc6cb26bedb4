#include "core/project.hpp"
#include "mac/paths/paths.hpp"

namespace mac::paths {

// A window's document path is cleaned as a project path is.
std::string clean_path(std::string_view path) { return core::project::clean(path); }

}  // namespace mac::paths
