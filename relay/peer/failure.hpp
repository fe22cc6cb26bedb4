#pragma once
// One line of text for the user from another Mac's failed answer.
#include <cstdint>
#include <string>
#include <string_view>

namespace relay::peer {

// The answer's non-empty "error" text when its body is such a JSON object (or a one-element array),
// otherwise the status with its standard reason phrase ("502 Bad Gateway", or "599" for a code
// without one).
std::string peer_failure(std::uint16_t status, std::string_view body);

}  // namespace relay::peer
