/*
 * Hashes a whole text in one pass with nettle, using a fresh context per call.
 */
#include "base/crypto/sha256.hpp"

#include <nettle/sha2.h>

#include "base/text/hex.hpp"

namespace base::crypto {

// The digest's length is taken from the array, so the array must be exactly nettle's digest size.
static_assert(std::tuple_size_v<Sha256Digest> == SHA256_DIGEST_SIZE);

Sha256Digest sha256(std::string_view bytes) {
  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
  Sha256Digest digest{};
  sha256_digest(&context, digest.size(), digest.data());
  return digest;
}

std::string sha256_hex(std::string_view bytes) { return base::hex::encode(sha256(bytes)); }

}  // namespace base::crypto
