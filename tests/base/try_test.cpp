/*
 * Tests that TRY yields the value on success and otherwise returns the error from the enclosing
 * function.
 */
#include "base/try.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

std::expected<int, std::string> parse_digit(char c) {
  if (c < '0' || c > '9') return std::unexpected(std::string("not a digit: ") + c);
  return c - '0';
}

std::expected<int, std::string> sum_of_digits(const char* text) {
  int sum = 0;
  // For "1x3" this adds 1, then leaves the function at x, so 3 is never read.
  for (; *text; ++text) sum += TRY(parse_digit(*text));
  return sum;
}

}  // namespace

TEST(Try, PassesTheFirstErrorOnAndOtherwiseYieldsTheValue) {
  EXPECT_EQ(sum_of_digits("123"), 6);
  EXPECT_EQ(sum_of_digits("1x3").error(), "not a digit: x");
}
