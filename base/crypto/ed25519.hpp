#pragma once
// Checking Ed25519 signatures (RFC 8032), and the BLAKE2b-512 digest that signatures over large files
// are commonly made on, through OpenSSL.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace base::crypto {

using Ed25519PublicKey = std::array<std::uint8_t, 32>;

// Whether `signature` (64 bytes) signs `message` with the key's private half.
bool ed25519_verify(const Ed25519PublicKey& key, std::string_view message, std::string_view signature);

// The 64-byte digest.
std::string blake2b512(std::string_view bytes);

}  // namespace base::crypto
