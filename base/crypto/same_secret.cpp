#include "base/crypto/same_secret.hpp"

#include <openssl/crypto.h>

#include "base/crypto/libcrypto.hpp"

namespace base::crypto {

bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && libcrypto().CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace base::crypto
