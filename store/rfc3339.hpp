#pragma once
// Reading RFC 3339 date-times: pairing-code expiries and the devices' last-seen times.
#include <chrono>
#include <optional>
#include <string_view>

namespace store::group {

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

// A full date, "T", a time with seconds and an optional fraction (kept to the nanosecond), then "Z" or a
// numeric offset, which is applied. Anything else, the empty text included, gives nothing.
std::optional<Instant> parse_rfc3339(std::string_view text);

}  // namespace store::group
