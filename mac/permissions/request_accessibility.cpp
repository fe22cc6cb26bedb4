/*
 * Passes the request to the window system and wraps its plain answer as a success.
 */
#include "mac/permissions/permissions.hpp"

namespace mac::permissions {

std::expected<bool, MacError> request_accessibility(WindowSystem& system) { return system.request_accessibility_trust(); }

}  // namespace mac::permissions
