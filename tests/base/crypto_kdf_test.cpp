/*
 * Pins PBKDF2 and HKDF, both over SHA-256, to known outputs written as hex.
 */
#include "base/crypto/kdf.hpp"

#include <gtest/gtest.h>

#include "base/text/hex.hpp"

namespace base::crypto {
namespace {

// value() throws on a malformed constant, so a typo stops the test instead of feeding in other
// bytes.
std::string unhex(std::string_view text) { return base::hex::decode(text).value(); }

TEST(Kdf, Pbkdf2MatchesKnownAnswers) {
  EXPECT_EQ(base::hex::encode(pbkdf2_sha256("password", "salt", 1, 32)),
            "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b");
  // The same input with two iterations instead of one: a count that is ignored would fail here.
  EXPECT_EQ(base::hex::encode(pbkdf2_sha256("password", "salt", 2, 32)),
            "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43");
}

// 42 bytes are more than one 32-byte SHA-256 block, so the output takes two blocks, the second cut
// to 10 bytes.
TEST(Kdf, HkdfMatchesRfcCases) {
  // Case 1: salt and info given; case 3: both empty (the empty salt is the zero default).
  EXPECT_EQ(base::hex::encode(hkdf_sha256(unhex("000102030405060708090a0b0c"), std::string(22, '\x0b'),
                                          unhex("f0f1f2f3f4f5f6f7f8f9"), 42)),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  EXPECT_EQ(base::hex::encode(hkdf_sha256("", std::string(22, '\x0b'), "", 42)),
            "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
}

}  // namespace
}  // namespace base::crypto
