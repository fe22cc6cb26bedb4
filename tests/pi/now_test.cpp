/*
 * Checks the current time's UTC text, whose fraction is absent or ends in a nonzero digit.
 */
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "pi/now.hpp"

namespace {

TEST(NowRfc3339Nanos, WritesUtcWithTheFractionsTrailingZerosRemoved) {
  const std::string now = pi::now_rfc3339_nanos();
  EXPECT_TRUE(std::regex_match(now, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{0,8}[1-9])?Z)"))) << now;
}

}  // namespace
