#pragma once
// The "lastSeq" a reconnecting client names: an unsigned 64-bit decimal with an optional "+"; anything
// else, or nothing, reads 0.
#include <cstdint>
#include <optional>
#include <string>

namespace relay::ws {

std::uint64_t read_last_seq(const std::optional<std::string>& value);

}  // namespace relay::ws
