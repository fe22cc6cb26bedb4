#pragma once
// The random ids of the coding API: session and run ids, and principal tokens.
#include <expected>
#include <string>

#include "relay/error.hpp"

namespace relay::code {

// A random version 4 UUID, hyphenated lowercase (36 characters).
std::expected<std::string, ApiError> new_id();
// Two random UUIDs as 32 hex digits each, one after the other (64 characters).
std::expected<std::string, ApiError> new_token();

}  // namespace relay::code
