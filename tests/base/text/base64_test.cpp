/*
 * Tests base64 encoding and decoding in the padded standard form and the unpadded URL-safe form.
 * Tables fix the exact output and the exact error for each malformed text, and a seeded random
 * round trip covers inputs the tables leave out. Decoding is strict: one byte string has one
 * accepted spelling in each form.
 */
#include "base/text/base64.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using base::base64::DecodeError;

TEST(Base64, EncodesTheStandardAndTheUrlSafeAlphabet) {
  struct Case {
    std::string bytes;
    std::string standard;
    std::string url_safe;
  };
  // The bytes fb ff bf split into the six-bit values 62, 63, 62, 63, the two places where the
  // alphabets differ. Explicit lengths keep the zero bytes, which would otherwise end the string.
  const std::vector<Case> cases = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), "+/+/", "-_-_"},
      {std::string("\0\0", 2), "AAA=", "AAA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.standard);
    EXPECT_EQ(base::base64::encode(c.bytes), c.standard);
    EXPECT_EQ(base::base64::encode_url(c.bytes), c.url_safe);
    EXPECT_EQ(base::base64::decode(c.standard), c.bytes);
    EXPECT_EQ(base::base64::decode_url(c.url_safe), c.bytes);
  }
}

TEST(Base64, EncodesByteSpans) {
  const std::vector<std::uint8_t> bytes = {0x00, 0xFF, 0x10};
  // The 24 bits split into 0, 15, 60 and 16, giving A, P, 8 and Q. Three bytes need no padding and
  // none of these values differs between the alphabets, so both forms agree.
  EXPECT_EQ(base::base64::encode(bytes), "AP8Q");
  EXPECT_EQ(base::base64::encode_url(bytes), "AP8Q");
}

TEST(Base64, StandardDecodingRefusesEverySpellingButTheCanonicalOne) {
  struct Case {
    std::string text;
    DecodeError error;
  };
  // Length is judged before characters: "Zm9v\n" has five bytes and reports its length, not the
  // newline. Unpadded "Zg" could be completed by padding, while a lone "Z" carries six bits and
  // can never make a byte. In "Zh==" the h is 33, binary 100001, whose low four bits belong to no
  // byte and must be zero; g, 32, is the canonical spelling.
  const std::vector<Case> cases = {
      {"Zg", DecodeError::invalid_padding},       // padding left out
      {"Zm8", DecodeError::invalid_padding},
      {"Z", DecodeError::invalid_length},
      {"Zg=", DecodeError::invalid_length},
      {"Zg===", DecodeError::invalid_length},
      {"Zm9vY", DecodeError::invalid_length},
      {"====", DecodeError::invalid_padding},
      {"Z===", DecodeError::invalid_padding},
      {"Zg=A", DecodeError::invalid_padding},     // padding inside the text
      {"Z=g=", DecodeError::invalid_padding},
      {"Zh==", DecodeError::non_canonical},       // low bits of the last character set
      {"Zm9=", DecodeError::non_canonical},
      {"Zm9v\n", DecodeError::invalid_length},
      {"Zm 9", DecodeError::invalid_character},
      {"Zm-_", DecodeError::invalid_character},   // URL-safe characters in the standard form
      {"Zm\xc3\xa9", DecodeError::invalid_character},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base::base64::decode(c.text), std::unexpected(c.error));
  }
}

TEST(Base64, UrlSafeDecodingRefusesPaddingAndStandardCharacters) {
  struct Case {
    std::string text;
    DecodeError error;
  };
  // Missing padding is normal here, so "Zm9" gets as far as the leftover-bit check: 9 is 61,
  // binary 111101, and its last two bits are not zero.
  const std::vector<Case> cases = {
      {"Zg==", DecodeError::invalid_padding},
      {"Zm8=", DecodeError::invalid_padding},
      {"Z", DecodeError::invalid_length},
      {"Zm9vY", DecodeError::invalid_length},
      {"Zh", DecodeError::non_canonical},
      {"Zm9", DecodeError::non_canonical},
      {"+/+/", DecodeError::invalid_character},
      {"Zm 9", DecodeError::invalid_character},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base::base64::decode_url(c.text), std::unexpected(c.error));
  }
}

TEST(Base64, ErrorsHaveMessages) {
  for (const auto error : {DecodeError::invalid_character, DecodeError::invalid_length, DecodeError::invalid_padding,
                           DecodeError::non_canonical}) {
    EXPECT_FALSE(base::base64::message(error).empty());
  }
  EXPECT_EQ(base::base64::message(DecodeError::invalid_character), "invalid base64 character");
}

TEST(Base64, RandomBytesSurviveBothForms) {
  // The fixed seed makes every run use the same bytes, so a reported round can be reproduced.
  std::mt19937 random(7);
  for (int round = 0; round < 500; ++round) {
    // Lengths run from 0 to 39, which covers all three remainders modulo 3 and so every padding
    // case.
    std::string bytes(random() % 40, '\0');
    for (char& byte : bytes) byte = char(random() & 0xFF);
    SCOPED_TRACE(round);
    EXPECT_EQ(base::base64::decode(base::base64::encode(bytes)), bytes);
    EXPECT_EQ(base::base64::decode_url(base::base64::encode_url(bytes)), bytes);
  }
}

}  // namespace
