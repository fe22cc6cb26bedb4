#pragma once
// Key derivation on SHA-256: PBKDF2 with HMAC-SHA-256 (keys from a password) and HKDF (keys from
// keys). Both are fixed-parameter uses of the crypto library that cannot fail for sane lengths.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace base::crypto {

std::vector<std::uint8_t> pbkdf2_sha256(std::string_view password, std::string_view salt, unsigned iterations,
                                        std::size_t length);

// HKDF-SHA-256, extract and expand. An empty salt is the RFC's default (a string of zeros).
std::vector<std::uint8_t> hkdf_sha256(std::string_view salt, std::string_view input_key, std::string_view info,
                                      std::size_t length);

}  // namespace base::crypto
