#pragma once
// Small helpers that the records use for paths and times.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace core::meta {

// The last component of a path, as the Unix basename gives it: "." for the empty text, "/" for a
// text of slashes only, trailing slashes ignored.
std::string path_base(std::string_view path);

namespace file {

// Milliseconds since 1970-01-01T00:00:00Z, truncated toward zero (so negative before it).
std::int64_t unix_millis(std::chrono::system_clock::time_point time);

// RFC 3339 in UTC with up to nine fraction digits, trailing zeros removed, none for a whole
// second: the system's common form for timestamps in its records.
std::string format_rfc3339_nano(std::chrono::system_clock::time_point time);

}  // namespace file
}  // namespace core::meta
