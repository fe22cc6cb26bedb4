#pragma once
// The status each connections failure is answered with, for every connections route.
#include "relay/error.hpp"

namespace relay::connections {
struct ConnectionsError;
}

namespace relay::routes::connections {

// 503 whether the script or the terminal failed: the command was not opened, and nothing else changed.
ApiError api_error(relay::connections::ConnectionsError error);

}  // namespace relay::routes::connections
