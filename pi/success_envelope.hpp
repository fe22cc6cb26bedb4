#pragma once
// The form in which the Pi agent answered a call, {"success": true, "data": reply}: the daemon's
// replies are wrapped in it for the readers that still expect it.
#include <nlohmann/json_fwd.hpp>

namespace pi {

nlohmann::json success_envelope(nlohmann::json data);

}  // namespace pi
