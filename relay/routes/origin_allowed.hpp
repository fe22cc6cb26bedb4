#pragma once
// Which pages may open the relay's sockets: programs that send no Origin, the desktop window, and
// pages served by the relay itself.
#include "base/http/headers.hpp"

namespace relay::routes {

bool origin_allowed(const base::http::Headers& headers);

}  // namespace relay::routes
