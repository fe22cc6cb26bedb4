/*
 * Seals and opens ChaCha20-Poly1305 messages through the OpenSSL functions that libcrypto() hands
 * out. Both directions check the lengths, take a context from start with the key, nonce and
 * associated data already in it, push the text through in one update, and finish with the tag.
 * Sealing reads the tag after the final call, while opening has to set the expected tag before it,
 * because the final call does the comparing. A context serves one message, and its unique_ptr
 * frees it on every return.
 */
#include "base/crypto/aead.hpp"

#include <climits>
#include <memory>

#include <openssl/evp.h>

#include "base/crypto/libcrypto.hpp"

namespace base::crypto {
namespace {

struct ContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { libcrypto().EVP_CIPHER_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_CIPHER_CTX, ContextFree>;

const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }
unsigned char* bytes(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

// EVP_CipherUpdate takes its length as an int, so a longer text would not survive the cast.
bool fits(std::string_view text) { return text.size() <= static_cast<std::size_t>(INT_MAX); }

// A context set up for one direction with the key and nonce, the associated data already fed in.
Context start(bool encrypt, const ChaChaKey& key, const ChaChaNonce& nonce, std::string_view associated) {
  Context context(libcrypto().EVP_CIPHER_CTX_new());
  if (!context) return nullptr;
  if (libcrypto().EVP_CipherInit_ex(context.get(), libcrypto().EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data(), encrypt ? 1 : 0) != 1) {
    return nullptr;
  }
  int written = 0;
  // A null output buffer tells OpenSSL that these bytes are associated data: covered by the tag,
  // but not encrypted.
  if (!associated.empty() &&
      libcrypto().EVP_CipherUpdate(context.get(), nullptr, &written, bytes(associated), static_cast<int>(associated.size())) != 1) {
    return nullptr;
  }
  return context;
}

}  // namespace

std::expected<std::string, SealError> chacha20_poly1305_seal(const ChaChaKey& key, const ChaChaNonce& nonce,
                                                             std::string_view associated, std::string_view plaintext) {
  if (!fits(associated) || !fits(plaintext)) return std::unexpected(SealError::seal);
  Context context = start(true, key, nonce, associated);
  if (!context) return std::unexpected(SealError::setup);
  // One buffer holds both parts: 5 bytes of plaintext give 21, with the ciphertext at 0 to 4 and
  // the tag at 5 to 20.
  std::string out(plaintext.size() + kPoly1305TagLength, '\0');
  int written = 0;
  if (!plaintext.empty() &&
      libcrypto().EVP_CipherUpdate(context.get(), bytes(out), &written, bytes(plaintext), static_cast<int>(plaintext.size())) != 1) {
    return std::unexpected(SealError::seal);
  }
  int tail = 0;
  if (libcrypto().EVP_CipherFinal_ex(context.get(), bytes(out) + written, &tail) != 1 ||
      libcrypto().EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kPoly1305TagLength),
                          bytes(out) + plaintext.size()) != 1) {
    return std::unexpected(SealError::seal);
  }
  return out;
}

std::optional<std::string> chacha20_poly1305_open(const ChaChaKey& key, const ChaChaNonce& nonce,
                                                  std::string_view associated, std::string_view sealed) {
  if (sealed.size() < kPoly1305TagLength || !fits(associated) || !fits(sealed)) return std::nullopt;
  Context context = start(false, key, nonce, associated);
  if (!context) return std::nullopt;
  // Exactly 16 sealed bytes leave an empty ciphertext; the update is then skipped, but the tag is
  // still checked.
  const std::string_view ciphertext = sealed.substr(0, sealed.size() - kPoly1305TagLength);
  std::string tag(sealed.substr(ciphertext.size()));
  std::string out(ciphertext.size(), '\0');
  int written = 0;
  if (!ciphertext.empty() &&
      libcrypto().EVP_CipherUpdate(context.get(), bytes(out), &written, bytes(ciphertext), static_cast<int>(ciphertext.size())) != 1) {
    return std::nullopt;
  }
  // Until the final call succeeds, out holds unauthenticated plaintext, so a failure here must
  // return nothing of it.
  int tail = 0;
  if (libcrypto().EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kPoly1305TagLength), bytes(tag)) != 1 ||
      libcrypto().EVP_CipherFinal_ex(context.get(), bytes(out) + written, &tail) != 1) {
    return std::nullopt;
  }
  return out;
}

}  // namespace base::crypto
