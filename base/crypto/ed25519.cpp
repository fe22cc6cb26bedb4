/*
 * Checks Ed25519 signatures and computes BLAKE2b-512 digests with OpenSSL's EVP functions, reached
 * through libcrypto(). The two functions share no state, and each verification builds its own key
 * object and context, freed by unique_ptr.
 */
#include "base/crypto/ed25519.hpp"

#include <openssl/evp.h>

#include <memory>

#include "base/crypto/libcrypto.hpp"

namespace base::crypto {
namespace {

struct FreeKey {
  void operator()(EVP_PKEY* key) const { libcrypto().EVP_PKEY_free(key); }
};
struct FreeContext {
  void operator()(EVP_MD_CTX* context) const { libcrypto().EVP_MD_CTX_free(context); }
};

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

}  // namespace

bool ed25519_verify(const Ed25519PublicKey& key, std::string_view message, std::string_view signature) {
  if (signature.size() != 64) return false;
  const std::unique_ptr<EVP_PKEY, FreeKey> public_key(
      libcrypto().EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  const std::unique_ptr<EVP_MD_CTX, FreeContext> context(libcrypto().EVP_MD_CTX_new());
  // A key or context that cannot be made counts as a failed check, so the caller sees the same
  // false as for a bad signature.
  if (!public_key || !context) return false;
  // The digest type stays null because Ed25519 does its own hashing; the message must then go in
  // whole, through the one-shot EVP_DigestVerify.
  if (libcrypto().EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, public_key.get()) != 1) return false;
  return libcrypto().EVP_DigestVerify(context.get(), bytes_of(signature), signature.size(), bytes_of(message), message.size()) == 1;
}

std::string blake2b512(std::string_view bytes) {
  std::string digest(EVP_MAX_MD_SIZE, '\0');
  unsigned int length = 0;
  libcrypto().EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(digest.data()), &length, libcrypto().EVP_blake2b512(), nullptr);
  digest.resize(length);
  return digest;
}

}  // namespace base::crypto
