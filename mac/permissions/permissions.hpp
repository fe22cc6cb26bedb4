#pragma once
// Asking for the permission to read and raise other applications' windows.
#include <expected>

#include "mac/mac_error.hpp"
#include "mac/window_system.hpp"

namespace mac::permissions {

// Whether this process is trusted; when it is not, the system may ask the user.
std::expected<bool, MacError> request_accessibility(WindowSystem& system);

}  // namespace mac::permissions
