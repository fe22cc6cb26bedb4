/*
 * Tests hex conversion, which writes lowercase, reads either case and otherwise accepts nothing
 * but pairs of hex digits.
 */
#include "base/text/hex.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using base::hex::DecodeError;

TEST(Hex, EncodesInLowercaseAndReadsEitherCase) {
  EXPECT_EQ(base::hex::encode(std::string_view("")), "");
  // The explicit length keeps the leading zero byte, which would otherwise end the string at once.
  EXPECT_EQ(base::hex::encode(std::string("\x00\x01\xab\xff", 4)), "0001abff");
  EXPECT_EQ(base::hex::encode(std::vector<std::uint8_t>{0xDE, 0xAD}), "dead");
  EXPECT_EQ(base::hex::decode("0001abff"), std::string("\x00\x01\xab\xff", 4));
  EXPECT_EQ(base::hex::decode("ABff"), std::string("\xab\xff", 2));
  EXPECT_EQ(base::hex::decode(""), "");
}

TEST(Hex, DecodingIsStrict) {
  struct Case {
    std::string text;
    DecodeError error;
  };
  // The last four texts have even length, so only the character check can refuse them. Prefixes,
  // spaces and signs that number parsers often accept are errors here.
  const std::vector<Case> cases = {
      {"a", DecodeError::odd_length},
      {"abc", DecodeError::odd_length},
      {"0g", DecodeError::invalid_character},
      {"0x12", DecodeError::invalid_character},
      {" 12 ", DecodeError::invalid_character},
      {"+1", DecodeError::invalid_character},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base::hex::decode(c.text), std::unexpected(c.error));
    EXPECT_FALSE(base::hex::message(c.error).empty());
  }
}

}  // namespace
