#pragma once
// RFC 3339 text of a wall-clock time, always in UTC with a trailing "Z". Times before 1970 split into
// date and time of day by flooring, so the fraction is never negative: one second before the epoch is
// 1969-12-31T23:59:59Z.
#include <chrono>
#include <string>

namespace base::time {

// 2026-01-02T03:04:05Z: the fraction of the second is dropped.
std::string format_rfc3339_seconds(std::chrono::system_clock::time_point time);

// 2026-01-02T03:04:05.120Z: always three fraction digits.
std::string format_rfc3339_millis(std::chrono::system_clock::time_point time);

// 2026-01-02T03:04:05.12Z: nine fraction digits with the trailing zeros removed, and no fraction at
// all for a whole second.
std::string format_rfc3339_nanos(std::chrono::system_clock::time_point time);

}  // namespace base::time
