#include "base/crypto/kdf.hpp"

#include <cstdlib>
#include <memory>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include "base/crypto/libcrypto.hpp"

namespace base::crypto {
namespace {

struct KdfFree {
  void operator()(EVP_KDF* kdf) const { libcrypto().EVP_KDF_free(kdf); }
  void operator()(EVP_KDF_CTX* context) const { libcrypto().EVP_KDF_CTX_free(context); }
};

OSSL_PARAM octets(const char* key, std::string_view bytes) {
  return libcrypto().OSSL_PARAM_construct_octet_string(key, const_cast<char*>(bytes.data()), bytes.size());
}

// The library refuses only on allocation failure or an impossible length; neither is a state the
// callers can recover from, so it ends the process rather than hand out a key of zeros.
void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

std::vector<std::uint8_t> pbkdf2_sha256(std::string_view password, std::string_view salt, unsigned iterations,
                                        std::size_t length) {
  std::vector<std::uint8_t> out(length);
  require(libcrypto().PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                            reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                            static_cast<int>(iterations), libcrypto().EVP_sha256(), static_cast<int>(length), out.data()) == 1);
  return out;
}

std::vector<std::uint8_t> hkdf_sha256(std::string_view salt, std::string_view input_key, std::string_view info,
                                      std::size_t length) {
  std::unique_ptr<EVP_KDF, KdfFree> kdf(libcrypto().EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
  require(kdf != nullptr);
  std::unique_ptr<EVP_KDF_CTX, KdfFree> context(libcrypto().EVP_KDF_CTX_new(kdf.get()));
  require(context != nullptr);
  char digest[] = "SHA256";
  OSSL_PARAM params[5];
  std::size_t n = 0;
  params[n++] = libcrypto().OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = octets(OSSL_KDF_PARAM_KEY, input_key);
  params[n++] = octets(OSSL_KDF_PARAM_INFO, info);
  // Left out when empty: the library then uses the hash-length string of zeros, which HMAC treats
  // exactly like an empty key.
  if (!salt.empty()) params[n++] = octets(OSSL_KDF_PARAM_SALT, salt);
  params[n] = libcrypto().OSSL_PARAM_construct_end();
  std::vector<std::uint8_t> out(length);
  require(libcrypto().EVP_KDF_derive(context.get(), out.data(), out.size(), params) == 1);
  return out;
}

}  // namespace base::crypto
