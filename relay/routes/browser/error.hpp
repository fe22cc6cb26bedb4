#pragma once
// The status each browser failure is answered with, for every browser route.
#include "relay/error.hpp"

namespace relay::browser {
struct BrowserError;
}

namespace relay::routes::browser {

// 409 for a step through history that has no entry that way; 503 when the browser could not do it.
ApiError api_error(::relay::browser::BrowserError error);

}  // namespace relay::routes::browser
