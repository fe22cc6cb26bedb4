/*
 * Checks the random byte, hex and UUID helpers for length and form, for draws that differ, and for
 * an error value when the entropy source fails.
 */
#include "base/crypto/random.hpp"
#include "base/crypto/random_uuid.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "base/os_error.hpp"
#include "tests/support/base/broken_entropy.hpp"

namespace base::crypto {
namespace {

TEST(RandomHex, GivesTwoLowercaseDigitsPerByte) {
  // Zero bytes must give an empty string, not an error; 256 and 300 lie at and past the chunk
  // size.
  for (std::size_t count : {0u, 1u, 8u, 24u, 256u, 300u}) {
    SCOPED_TRACE(count);
    auto hex = random_hex(count);
    ASSERT_TRUE(hex);
    EXPECT_EQ(hex->size(), 2 * count);
    EXPECT_EQ(hex->find_first_not_of("0123456789abcdef"), std::string::npos);
  }
}

TEST(RandomHex, DrawsFreshBytesEachTime) {
  EXPECT_NE(*random_hex(16), *random_hex(16));
  // Past the first 256-byte chunk the bytes are still random, not left zero.
  const std::string long_hex = *random_hex(300);
  // Each byte gives two digits, so digit 512 starts byte 256, and the 44 bytes left give 88
  // digits.
  EXPECT_NE(long_hex.substr(512), std::string(88, '0'));
  const auto bytes = random_bytes(300);
  ASSERT_TRUE(bytes);
  ASSERT_EQ(bytes->size(), 300u);
  EXPECT_NE(std::vector<std::uint8_t>(bytes->begin() + 256, bytes->end()), std::vector<std::uint8_t>(44, 0));
}

TEST(RandomUuid, IsVersionFourOfTheStandardVariant) {
  const auto first = random_uuid_v4();
  const auto second = random_uuid_v4();
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  for (const auto& uuid : {*first, *second}) {
    // The high four bits of byte 6 hold the version; the top two bits of byte 8 hold the variant,
    // binary 10.
    EXPECT_EQ(uuid[6] >> 4, 4);
    EXPECT_EQ(uuid[8] >> 6, 2);
  }
}

// A broken entropy source is an error the caller sees, never an exception or a weaker source.
TEST(RandomBytesDeathTest, AFailingSourceIsAnError) {
  // The block runs in a child process, so the broken source does not reach the other tests.
  // hex.error() is read after the check that all three calls failed; the child then prints it to
  // stderr for the pattern and exits with 0.
  EXPECT_EXIT(
      {
        test_support::break_entropy();
        const auto bytes = random_bytes(16);
        const auto hex = random_hex(16);
        if (bytes || hex || random_uuid_v4()) std::exit(1);
        std::fprintf(stderr, "%s\n", base::os_error_text(hex.error()).c_str());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "Input/output error \\(os error 5\\)");
}

}  // namespace
}  // namespace base::crypto
