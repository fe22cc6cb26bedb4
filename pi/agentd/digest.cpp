/*
 * Hashes a byte string in one call to OpenSSL's SHA256 and gives the 32 digest bytes as hex text.
 */
#include "pi/agentd/digest.hpp"

#include <openssl/sha.h>

#include <array>
#include <cstdint>

#include "base/text/hex.hpp"

namespace pi::agentd {

std::string sha256_hex(std::string_view bytes) {
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return base::hex::encode(digest);
}

}  // namespace pi::agentd
