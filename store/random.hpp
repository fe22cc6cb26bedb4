#pragma once
// Random bytes from the operating system, as lowercase hexadecimal text: temporary-file suffixes,
// access keys, ids, tickets and secrets.
#include <cstddef>
#include <expected>
#include <string>
#include <system_error>

namespace store::random {

// 2 x count characters from "0123456789abcdef", high nibble of each byte first; or the error of the
// entropy source.
std::expected<std::string, std::error_code> try_hex(std::size_t count);

}  // namespace store::random
