#pragma once
// The value of a JSON number token, its kind kept: an integer written without fraction or exponent
// stays an integer when it fits (unsigned when not negative, signed otherwise), anything else is a
// double. A double too large for the type gives nothing, so that it is refused instead of becoming
// infinity; one too small to represent becomes zero.
#include <optional>
#include <string_view>

#include "core/read/input.hpp"

namespace core::read::detail {

// `token` is a well-formed JSON number.
std::optional<Number> number_from_text(std::string_view token);

}  // namespace core::read::detail
