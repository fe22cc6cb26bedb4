#pragma once
// What one answer of the sandbox service means: its JSON value, or the failure text built from its
// status and the "code" and "message" it gives.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "relay/boat/error.hpp"

namespace relay::boat {

// The start of the failure text of a call that never reached the service (no HTTP library, no
// connection, no answer in time); the library's own text follows.
inline constexpr std::string_view kUnreachablePrefix = "Boat API unreachable: ";

// A body that is not JSON reads as null. A 2xx answer succeeds unless it is an object whose "ok" is
// false; a failure reads "Boat <status>: <code>: <message>", with one of the two, or "Boat returned
// <status>" without either.
std::expected<nlohmann::json, BoatError> read_answer(std::uint16_t status, std::string_view body);

}  // namespace relay::boat
