/*
 * Checks sealing and opening with ChaCha20-Poly1305 against one known vector, then with altered
 * inputs and with an empty plaintext. The sealed string is the ciphertext followed by the tag, and
 * opening it takes the same key, nonce and associated data as sealing did.
 */
#include "base/crypto/aead.hpp"

#include <gtest/gtest.h>

#include "base/text/hex.hpp"

namespace base::crypto {
namespace {

struct Vector {
  ChaChaKey key{};
  ChaChaNonce nonce{};
  std::string associated = base::hex::decode("50515253c0c1c2c3c4c5c6c7").value();
  std::string plaintext =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would "
      "be it.";
  Vector() {
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0x80 + i);
    // 24 hex digits give 12 bytes, and the copy needs nonce to have room for all of them.
    const auto n = base::hex::decode("070000004041424344454647").value();
    std::copy(n.begin(), n.end(), nonce.begin());
  }
};

TEST(ChaCha20Poly1305, SealsTheRfcVectorAndOpensIt) {
  const Vector v;
  const auto sealed = chacha20_poly1305_seal(v.key, v.nonce, v.associated, v.plaintext);
  ASSERT_TRUE(sealed);
  ASSERT_EQ(sealed->size(), v.plaintext.size() + kPoly1305TagLength);
  // Only the first 16 ciphertext bytes are compared, but the tag is compared whole and is computed
  // over the full ciphertext, so a wrong byte further on shows there.
  EXPECT_EQ(base::hex::encode(sealed->substr(0, 16)), "d31a8d34648e60db7b86afbc53ef7ec2");
  EXPECT_EQ(base::hex::encode(sealed->substr(v.plaintext.size())), "1ae10b594f09e26a7e902ecbd0600691");
  EXPECT_EQ(chacha20_poly1305_open(v.key, v.nonce, v.associated, *sealed), v.plaintext);
}

TEST(ChaCha20Poly1305, RefusesAnythingChanged) {
  const Vector v;
  const std::string sealed = chacha20_poly1305_seal(v.key, v.nonce, v.associated, v.plaintext).value();
  std::string flipped = sealed;
  // Byte 3 lies in the ciphertext, not in the tag.
  flipped[3] ^= 1;
  ChaChaKey other_key = v.key;
  other_key[0] ^= 1;
  EXPECT_FALSE(chacha20_poly1305_open(v.key, v.nonce, v.associated, flipped));
  EXPECT_FALSE(chacha20_poly1305_open(v.key, v.nonce, "other", sealed));
  EXPECT_FALSE(chacha20_poly1305_open(other_key, v.nonce, v.associated, sealed));
  EXPECT_FALSE(chacha20_poly1305_open(v.key, v.nonce, v.associated, sealed.substr(0, sealed.size() - 1)));
  // One byte shorter than a tag alone: there is no full tag to split off, so the length has to be
  // checked before the plaintext's size is worked out from it.
  EXPECT_FALSE(chacha20_poly1305_open(v.key, v.nonce, v.associated, sealed.substr(0, kPoly1305TagLength - 1)));
}

TEST(ChaCha20Poly1305, EmptyPlaintextIsJustATag) {
  const Vector v;
  const auto sealed = chacha20_poly1305_seal(v.key, v.nonce, "", "");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->size(), kPoly1305TagLength);
  EXPECT_EQ(chacha20_poly1305_open(v.key, v.nonce, "", *sealed), "");
}

}  // namespace
}  // namespace base::crypto
