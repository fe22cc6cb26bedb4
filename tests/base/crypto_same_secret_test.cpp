/*
 * Checks that same_secret is true for equal byte strings only, in both argument orders.
 */
#include "base/crypto/same_secret.hpp"

#include <gtest/gtest.h>

#include <string>

namespace base::crypto {
namespace {

TEST(SameSecret, OnlyEqualLengthsAndBytesAreTheSame) {
  struct Case {
    std::string a;
    std::string b;
    bool same;
  };
  // The unequal pairs differ in the last byte, in the first, in length, or after a NUL, where a C
  // string comparison would stop too early.
  const Case cases[] = {
      {"", "", true},
      {"key-0123", "key-0123", true},
      {std::string("a\0b", 3), std::string("a\0b", 3), true},
      {"key-0123", "key-0124", false},
      {"xey-0123", "key-0123", false},
      {"key", "key-0123", false},
      {std::string("a\0b", 3), std::string("a\0c", 3), false},
      {"", "k", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(same_secret(c.a, c.b), c.same);
    EXPECT_EQ(same_secret(c.b, c.a), c.same);
  }
}

}  // namespace
}  // namespace base::crypto
