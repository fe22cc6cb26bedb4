/*
 * Covers three small conversions with tables of inputs and results: a path to its last component,
 * a time to RFC 3339 text, and a time to whole milliseconds since the epoch. The time tables
 * include moments before 1970, where rounding direction shows.
 */
#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "core/meta.hpp"

namespace {

using namespace std::chrono;
using core::meta::path_base;

TEST(MetaPathBase, GivesTheLastComponent) {
  struct Case {
    const char* path;
    const char* base;
  };
  // Trailing slashes are ignored, so "a/" gives "a". A path of slashes alone gives "/", and an
  // empty one gives ".".
  const Case cases[] = {
      {"", "."},           {"/", "/"},       {"///", "/"},          {"/Users/me/project/", "project"},
      {"a//b", "b"},       {"project", "project"}, {"/a/b", "b"},   {"a/", "a"}, {"./", "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(path_base(c.path), c.base);
  }
}

TEST(MetaFile, FormatsTimesAsRfc3339WithNanoseconds) {
  const system_clock::time_point epoch{};
  struct Case {
    system_clock::time_point time;
    const char* text;
  };
  // The fraction loses its trailing zeros and vanishes when zero: 120 ms is written ".12". One
  // nanosecond before the epoch belongs to the previous second, hence 23:59:59 with a fraction of
  // .999999999.
  const std::vector<Case> cases = {
      {epoch, "1970-01-01T00:00:00Z"},
      {epoch + milliseconds(1500), "1970-01-01T00:00:01.5Z"},
      {epoch + nanoseconds(1), "1970-01-01T00:00:00.000000001Z"},
      {epoch + milliseconds(120), "1970-01-01T00:00:00.12Z"},
      {epoch - seconds(1), "1969-12-31T23:59:59Z"},
      {epoch - nanoseconds(1), "1969-12-31T23:59:59.999999999Z"},
      {system_clock::time_point(sys_days(year(2026) / 12 / 20) + hours(5) + minutes(31) + seconds(7) + milliseconds(250)),
       "2026-12-20T05:31:07.25Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(core::meta::file::format_rfc3339_nano(c.time), c.text);
  }
}

TEST(MetaFile, CountsMillisecondsTowardZero) {
  const system_clock::time_point epoch{};
  struct Case {
    system_clock::time_point time;
    std::int64_t millis;
  };
  // Division drops the remainder on both sides of zero: -1500 microseconds gives -1, where
  // rounding down would give -2.
  const std::vector<Case> cases = {
      {epoch + microseconds(1999), 1},
      {epoch - microseconds(500), 0},
      {epoch - microseconds(1500), -1},
      {epoch + seconds(1767323045) + milliseconds(500), 1767323045500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.millis);
    EXPECT_EQ(core::meta::file::unix_millis(c.time), c.millis);
  }
}

}  // namespace
