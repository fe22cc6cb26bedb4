#pragma once
// OpenSSL's functions that base/crypto calls, taken from libcrypto at the first seal, signature check or
// key derivation: a process that never needs one (a command-line call, a Keychain helper run, an idle
// service) does not pay for loading the library, 2.4 MB of an idle service's PSS. Hashes and secret
// comparisons, which every role makes, come from nettle (sha256.cpp, same_secret.cpp).
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

namespace base::crypto {

struct Libcrypto {
  decltype(&::EVP_CIPHER_CTX_new) EVP_CIPHER_CTX_new;
  decltype(&::EVP_CIPHER_CTX_free) EVP_CIPHER_CTX_free;
  decltype(&::EVP_CIPHER_CTX_ctrl) EVP_CIPHER_CTX_ctrl;
  decltype(&::EVP_CipherInit_ex) EVP_CipherInit_ex;
  decltype(&::EVP_CipherUpdate) EVP_CipherUpdate;
  decltype(&::EVP_CipherFinal_ex) EVP_CipherFinal_ex;
  decltype(&::EVP_chacha20_poly1305) EVP_chacha20_poly1305;
  decltype(&::EVP_sha256) EVP_sha256;
  decltype(&::EVP_blake2b512) EVP_blake2b512;
  decltype(&::EVP_Digest) EVP_Digest;
  decltype(&::EVP_MD_CTX_new) EVP_MD_CTX_new;
  decltype(&::EVP_MD_CTX_free) EVP_MD_CTX_free;
  decltype(&::EVP_PKEY_new_raw_public_key) EVP_PKEY_new_raw_public_key;
  decltype(&::EVP_PKEY_free) EVP_PKEY_free;
  decltype(&::EVP_DigestVerifyInit) EVP_DigestVerifyInit;
  decltype(&::EVP_DigestVerify) EVP_DigestVerify;
  decltype(&::PKCS5_PBKDF2_HMAC) PKCS5_PBKDF2_HMAC;
  decltype(&::EVP_KDF_fetch) EVP_KDF_fetch;
  decltype(&::EVP_KDF_free) EVP_KDF_free;
  decltype(&::EVP_KDF_CTX_new) EVP_KDF_CTX_new;
  decltype(&::EVP_KDF_CTX_free) EVP_KDF_CTX_free;
  decltype(&::EVP_KDF_derive) EVP_KDF_derive;
  decltype(&::OSSL_PARAM_construct_utf8_string) OSSL_PARAM_construct_utf8_string;
  decltype(&::OSSL_PARAM_construct_octet_string) OSSL_PARAM_construct_octet_string;
  decltype(&::OSSL_PARAM_construct_end) OSSL_PARAM_construct_end;
};

// Loaded on the first call. OpenSSL is part of every installation of this system, and a seal or a
// signature check has no answer without it: when it cannot be loaded the process ends with the reason.
const Libcrypto& libcrypto();

}  // namespace base::crypto
