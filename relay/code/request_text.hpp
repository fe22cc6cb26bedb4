#pragma once
// Reading the parts of a coding request that come as text: the bearer token, numbers in the query.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/http/headers.hpp"

namespace relay::code {

// Visible ASCII (the blank included) and tabs only.
bool visible_text(std::string_view value);

// The rest of an "authorization" value that begins with "Bearer " exactly; empty otherwise.
std::string bearer_token(const base::http::Headers& headers);

// The first value of the name that reads as an unsigned 64-bit decimal ("+" allowed); no decoding.
std::optional<std::uint64_t> query_number(std::string_view query, std::string_view name);

// An optional "+" or "-" and digits only, within a signed 64-bit value.
std::optional<std::int64_t> signed_number(std::string_view text);

}  // namespace relay::code
