#pragma once
// RFC 3339 date-times. Written always in UTC with a trailing "Z"; times before 1970 split into date
// and time of day by flooring, so the fraction is never negative: one second before the epoch is
// 1969-12-31T23:59:59Z.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace base::time {

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

// 2026-01-02T03:04:05Z: the fraction of the second is dropped.
std::string format_rfc3339_seconds(std::chrono::system_clock::time_point time);

// 2026-01-02T03:04:05.120Z: always three fraction digits.
std::string format_rfc3339_millis(std::chrono::system_clock::time_point time);

// 2026-01-02T03:04:05.12Z: nine fraction digits with the trailing zeros removed, and no fraction at
// all for a whole second.
std::string format_rfc3339_nanos(std::chrono::system_clock::time_point time);

// A full date, "T", a time with seconds and an optional fraction (kept to the nanosecond), then "Z" or a
// numeric offset, which is applied. Anything else gives nothing: the empty text, and an instant that an
// Instant cannot hold (before 1677-09-21T00:12:43.145224192Z or after 2262-04-11T23:47:16.854775807Z).
std::optional<Instant> parse_rfc3339(std::string_view text);

}  // namespace base::time
