#include "store/random.hpp"

#include <gtest/gtest.h>

namespace store {
namespace {

TEST(RandomHex, GivesTwoLowercaseDigitsPerByte) {
  for (std::size_t count : {0u, 1u, 8u, 24u, 256u, 300u}) {
    SCOPED_TRACE(count);
    auto hex = random::try_hex(count);
    ASSERT_TRUE(hex);
    EXPECT_EQ(hex->size(), 2 * count);
    EXPECT_EQ(hex->find_first_not_of("0123456789abcdef"), std::string::npos);
  }
}

TEST(RandomHex, DrawsFreshBytesEachTime) {
  EXPECT_NE(*random::try_hex(16), *random::try_hex(16));
  // Past the first 256-byte chunk the bytes are still random, not left zero.
  const std::string long_hex = *random::try_hex(300);
  EXPECT_NE(long_hex.substr(512), std::string(88, '0'));
}

}  // namespace
}  // namespace store
