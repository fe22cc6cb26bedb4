#pragma once
// ChaCha20-Poly1305 with a 96-bit nonce and a 16-byte tag appended to the ciphertext.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace base::crypto {

inline constexpr std::size_t kChaChaKeyLength = 32;
inline constexpr std::size_t kChaChaNonceLength = 12;
inline constexpr std::size_t kPoly1305TagLength = 16;

using ChaChaKey = std::array<std::uint8_t, kChaChaKeyLength>;
using ChaChaNonce = std::array<std::uint8_t, kChaChaNonceLength>;

enum class SealError {
  setup,  // the cipher would not take the key
  seal,   // the cipher refused the data
};

// Ciphertext followed by the tag.
std::expected<std::string, SealError> chacha20_poly1305_seal(const ChaChaKey& key, const ChaChaNonce& nonce,
                                                             std::string_view associated, std::string_view plaintext);

// The plaintext, or nothing when the tag does not match or the text is shorter than a tag.
std::optional<std::string> chacha20_poly1305_open(const ChaChaKey& key, const ChaChaNonce& nonce,
                                                  std::string_view associated, std::string_view sealed);

}  // namespace base::crypto
