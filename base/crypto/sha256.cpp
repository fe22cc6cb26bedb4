#include "base/crypto/sha256.hpp"

#include <openssl/sha.h>

#include "base/crypto/libcrypto.hpp"
#include "base/text/hex.hpp"

namespace base::crypto {

static_assert(std::tuple_size_v<Sha256Digest> == SHA256_DIGEST_LENGTH);

Sha256Digest sha256(std::string_view bytes) {
  Sha256Digest digest{};
  libcrypto().SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return digest;
}

std::string sha256_hex(std::string_view bytes) { return base::hex::encode(sha256(bytes)); }

}  // namespace base::crypto
