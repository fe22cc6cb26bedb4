/*
 * Makes an Ed25519 key pair with OpenSSL and writes its public key and its signatures in
 * minisign's file format. The constructor generates the key, and the two public methods then only
 * read it. A signature text holds two signatures made by raw_sign: one over the content or its
 * digest, and one that binds the trusted comment to the first.
 */
#include "tests/app/updates/update_signer.hpp"

#include <openssl/evp.h>

#include <stdexcept>
#include <utility>

#include "base/crypto/ed25519.hpp"
#include "base/text/base64.hpp"
#include "base/text/hex.hpp"

namespace app::updates {

struct UpdateSigner::Key {
  EVP_PKEY* pkey = nullptr;
  ~Key() { EVP_PKEY_free(pkey); }
};

UpdateSigner::UpdateSigner(std::string key_id) : key_(std::make_unique<Key>()), key_id_(std::move(key_id)) {
  if (key_id_.size() != 8) throw std::invalid_argument("a key id has eight bytes");
  key_->pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (key_->pkey == nullptr) throw std::runtime_error("no Ed25519 key");
}

// Defined here because the header only declares Key, and unique_ptr needs the complete type to
// delete it.
UpdateSigner::~UpdateSigner() = default;

std::string UpdateSigner::public_key_setting() const {
  std::string raw(32, '\0');
  std::size_t length = raw.size();
  EVP_PKEY_get_raw_public_key(key_->pkey, reinterpret_cast<unsigned char*>(raw.data()), &length);
  // The comment names the id as minisign prints it: its bytes from the last, in hexadecimal.
  const std::string shown_id = base::hex::encode(std::string(key_id_.rbegin(), key_id_.rend()));
  // The inner Base64 holds 42 bytes: the 2 of "Ed", the 8 of the id in stored order and the 32 of
  // the key. The outer one turns the two-line file into one setting value.
  const std::string file =
      "untrusted comment: minisign public key " + shown_id + "\n" + base::base64::encode("Ed" + key_id_ + raw) + "\n";
  return base::base64::encode(file);
}

std::string UpdateSigner::raw_sign(std::string_view message) const {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  std::string signature(64, '\0');
  std::size_t length = signature.size();
  EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_->pkey);
  EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                 reinterpret_cast<const unsigned char*>(message.data()), message.size());
  EVP_MD_CTX_free(context);
  return signature;
}

std::string UpdateSigner::sign(std::string_view content, std::string_view trusted_comment, bool prehashed) const {
  const std::string signature = raw_sign(prehashed ? base::crypto::blake2b512(content) : std::string(content));
  // Covers the 64 signature bytes followed by the comment, so changing either breaks it.
  const std::string global = raw_sign(signature + std::string(trusted_comment));
  return "untrusted comment: signature from minisign secret key\n" +
         base::base64::encode(std::string(prehashed ? "ED" : "Ed") + key_id_ + signature) + "\ntrusted comment: " +
         std::string(trusted_comment) + "\n" + base::base64::encode(global) + "\n";
}

}  // namespace app::updates
