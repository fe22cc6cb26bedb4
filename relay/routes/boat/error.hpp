#pragma once
// The status each sandbox-VM failure is answered with, for every sandbox-VM route.
#include "relay/error.hpp"

namespace relay::boat {
struct BoatError;
}

namespace relay::routes::boat {

// Which routes answer: the JSON routes, or the VM's live desktop (its image stream and its input
// socket), where a VM that cannot be made ready is a conflict with the VM's state rather than a
// service that is unavailable.
enum class Answering { json, desktop };

// 503 when the service failed or a VM could not be made ready (409 for the desktop), 500 when this
// Mac could not write its own record.
ApiError api_error(::relay::boat::BoatError error, Answering answering = Answering::json);

}  // namespace relay::routes::boat
