#pragma once
// A running process's executable and name, from /proc. Linux has no application bundles, so the
// bundle path and identifier stay empty.
#include <cstdint>
#include <expected>

#include "mac/mac_error.hpp"
#include "mac/window_types.hpp"

namespace mac::app_paths {

// Fails with "no running application for pid {}" when no process has that id.
std::expected<AppPaths, MacError> app_paths(std::int32_t pid);

}  // namespace mac::app_paths
