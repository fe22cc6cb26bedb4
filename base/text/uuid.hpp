#pragma once
// UUID texts: written in the lowercase hyphenated form (8-4-4-4-12 hex digits, 36 characters), and
// read from any of the usual forms, since peers write them differently.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base::text {

using Uuid = std::array<std::uint8_t, 16>;

// The bytes with the version set to 4 and the variant to the one of RFC 9562, so that random bytes
// make a random UUID.
Uuid as_uuid_v4(Uuid bytes);

// The lowercase hyphenated text of the bytes, as they are.
std::string write_uuid(const Uuid& uuid);

// Reads "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", the same 32 digits without hyphens, the hyphenated
// form in braces, or it after "urn:uuid:" (the prefix in any letter case). Hex digits may be of either
// case. Anything else, blanks around the text included, reads as nothing.
std::optional<Uuid> parse_uuid(std::string_view text);

}  // namespace base::text
