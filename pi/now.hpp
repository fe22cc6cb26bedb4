#pragma once
// The current time as the client socket and window references write it.
#include <string>

namespace pi {

// RFC 3339 in UTC with the fraction's trailing zeros removed (2026-03-01T09:05:07.25Z); the empty text
// when the clock stands outside the years 0 to 9999.
std::string now_rfc3339_nanos();

}  // namespace pi
