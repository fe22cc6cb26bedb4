#pragma once
// The status each simulator failure is answered with, for every simulator route.
#include "relay/error.hpp"

namespace relay::simulator {
struct SimulatorError;
}

namespace relay::routes::simulator {

// 503 when Xcode's tools or the stream helper could not do it; 409 for a recording to stop that does
// not run, or ended without its file.
ApiError api_error(relay::simulator::SimulatorError error);

}  // namespace relay::routes::simulator
