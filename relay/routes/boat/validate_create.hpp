#pragma once
// What a new VM may be made from: a device names the image ("from") and environment ("environment")
// as Boat names, an agent leaves both to the app, and either may give environment variables.
#include <expected>

#include <nlohmann/json_fwd.hpp>

#include "relay/error.hpp"
#include "relay/routes/boat/caller.hpp"

namespace relay::routes::boat {

// Checks "from", then "environment", then "env" of the create body; absent or null members pass.
std::expected<void, ApiError> validate_create(const Caller& caller, const nlohmann::json& body);

}  // namespace relay::routes::boat
