#pragma once
// Signatures in the minisign format, checked with Ed25519: the signature over the file (its bytes for
// algorithm "Ed", its BLAKE2b-512 digest for the prehashed "ED") and the global signature that binds
// the trusted comment to it. Files are text: a public key is an untrusted-comment line and a key line;
// a signature is an untrusted-comment line, the signature line, a "trusted comment: " line and the
// global signature line. Key and signature lines are standard Base64.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/crypto/ed25519.hpp"

namespace app::updates::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id;
  base::crypto::Ed25519PublicKey key;
};

// The public key file's text.
std::expected<PublicKey, std::string> read_public_key(std::string_view file);

// The trusted comment (after "trusted comment: ") once both signatures verify with `key`.
std::expected<std::string, std::string> verify(const PublicKey& key, std::string_view content, std::string_view signature_file);

}  // namespace app::updates::minisign
