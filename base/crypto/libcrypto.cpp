/*
 * Opens libcrypto at run time and fills a table with the addresses of the functions that the rest
 * of the folder calls. The first call of libcrypto() runs load, and later calls return the same
 * table. A library or symbol that cannot be found ends the process with the reason on stderr, so
 * callers never get a partly filled table.
 */
#include "base/crypto/libcrypto.hpp"

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <string>

#include "base/dynamic/library.hpp"
#include "base/try.hpp"

namespace base::crypto {
namespace {

std::expected<Libcrypto, std::string> load() {
  // The local handle may go out of scope: Library has no destructor that closes it, so the bound
  // addresses stay valid.
  const auto library = TRY(base::dynamic::Library::open("libcrypto.so.3"));
  Libcrypto c{};
  // The name must match the member, since bind casts the address without checking its type. A
  // member added to the struct without a line here would stay null.
  TRY(library.bind(c.EVP_CIPHER_CTX_new, "EVP_CIPHER_CTX_new"));
  TRY(library.bind(c.EVP_CIPHER_CTX_free, "EVP_CIPHER_CTX_free"));
  TRY(library.bind(c.EVP_CIPHER_CTX_ctrl, "EVP_CIPHER_CTX_ctrl"));
  TRY(library.bind(c.EVP_CipherInit_ex, "EVP_CipherInit_ex"));
  TRY(library.bind(c.EVP_CipherUpdate, "EVP_CipherUpdate"));
  TRY(library.bind(c.EVP_CipherFinal_ex, "EVP_CipherFinal_ex"));
  TRY(library.bind(c.EVP_chacha20_poly1305, "EVP_chacha20_poly1305"));
  TRY(library.bind(c.EVP_sha256, "EVP_sha256"));
  TRY(library.bind(c.EVP_blake2b512, "EVP_blake2b512"));
  TRY(library.bind(c.EVP_Digest, "EVP_Digest"));
  TRY(library.bind(c.EVP_MD_CTX_new, "EVP_MD_CTX_new"));
  TRY(library.bind(c.EVP_MD_CTX_free, "EVP_MD_CTX_free"));
  TRY(library.bind(c.EVP_PKEY_new_raw_public_key, "EVP_PKEY_new_raw_public_key"));
  TRY(library.bind(c.EVP_PKEY_free, "EVP_PKEY_free"));
  TRY(library.bind(c.EVP_DigestVerifyInit, "EVP_DigestVerifyInit"));
  TRY(library.bind(c.EVP_DigestVerify, "EVP_DigestVerify"));
  TRY(library.bind(c.PKCS5_PBKDF2_HMAC, "PKCS5_PBKDF2_HMAC"));
  TRY(library.bind(c.EVP_KDF_fetch, "EVP_KDF_fetch"));
  TRY(library.bind(c.EVP_KDF_free, "EVP_KDF_free"));
  TRY(library.bind(c.EVP_KDF_CTX_new, "EVP_KDF_CTX_new"));
  TRY(library.bind(c.EVP_KDF_CTX_free, "EVP_KDF_CTX_free"));
  TRY(library.bind(c.EVP_KDF_derive, "EVP_KDF_derive"));
  TRY(library.bind(c.OSSL_PARAM_construct_utf8_string, "OSSL_PARAM_construct_utf8_string"));
  TRY(library.bind(c.OSSL_PARAM_construct_octet_string, "OSSL_PARAM_construct_octet_string"));
  TRY(library.bind(c.OSSL_PARAM_construct_end, "OSSL_PARAM_construct_end"));
  return c;
}

}  // namespace

const Libcrypto& libcrypto() {
  // A function-local static is initialised once, even when several threads make the first call
  // together.
  static const auto loaded = load();
  if (!loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().c_str());
    std::abort();
  }
  return *loaded;
}

}  // namespace base::crypto
