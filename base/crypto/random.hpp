#pragma once
// Random bytes from the operating system's entropy source: temporary-file suffixes, access keys, ids,
// tickets and secrets. A failure is the source's error, never an exception.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <system_error>
#include <vector>

namespace base::crypto {

std::expected<std::vector<std::uint8_t>, std::error_code> random_bytes(std::size_t count);

// 2 x n_bytes characters from "0123456789abcdef", high nibble of each byte first.
std::expected<std::string, std::error_code> random_hex(std::size_t n_bytes);

}  // namespace base::crypto
