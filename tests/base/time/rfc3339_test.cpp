/*
 * Tests the three RFC 3339 formatters, which differ in how they show the fraction: trimmed
 * nanoseconds, none, or exactly three digits. Times before 1970 are included because their
 * negative counts must round down, not towards zero.
 */
#include "base/time/rfc3339.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono;

// Compiles only where system_clock counts in nanoseconds or finer, since a coarser clock has no
// implicit conversion from nanoseconds.
system_clock::time_point at(nanoseconds since_epoch) { return system_clock::time_point(since_epoch); }

const system_clock::time_point kSample = sys_days{2026y / January / 2} + 3h + 4min + 5s;

TEST(Rfc3339, FormatsNanosecondsWithoutTrailingZeros) {
  struct Case {
    system_clock::time_point time;
    std::string text;
  };
  // For -1500ms the second is floored to -2, leaving a positive half second, hence 23:59:58.5.
  // Trimming removes trailing zeros only: 10ns keeps its seven leading zeros, and a zero fraction
  // loses its point as well.
  const std::vector<Case> cases = {
      {at(0ns), "1970-01-01T00:00:00Z"},
      {at(1500ms), "1970-01-01T00:00:01.5Z"},
      {at(1ns), "1970-01-01T00:00:00.000000001Z"},
      {at(120ms), "1970-01-01T00:00:00.12Z"},
      {at(-1s), "1969-12-31T23:59:59Z"},
      {at(-1ns), "1969-12-31T23:59:59.999999999Z"},
      {at(-1500ms), "1969-12-31T23:59:58.5Z"},
      {kSample, "2026-01-02T03:04:05Z"},
      {kSample + 500ms, "2026-01-02T03:04:05.5Z"},
      {kSample + 123456789ns, "2026-01-02T03:04:05.123456789Z"},
      {kSample + 10ns, "2026-01-02T03:04:05.00000001Z"},
      {sys_days{2024y / February / 29} + 23h + 59min + 59s, "2024-02-29T23:59:59Z"},
      {sys_days{1700y / March / 1}, "1700-03-01T00:00:00Z"},
      {sys_days{2262y / April / 11}, "2262-04-11T00:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base::time::format_rfc3339_nanos(c.time), c.text);
  }
}

TEST(Rfc3339, FormatsWholeSecondsAndMilliseconds) {
  struct Case {
    system_clock::time_point time;
    std::string seconds;
    std::string millis;
  };
  // Digits are cut off, never rounded up: 999999999ns stays in the same second and shows as .999.
  // Since cutting goes towards the past, -1ns and -1ms print alike.
  const std::vector<Case> cases = {
      {kSample, "2026-01-02T03:04:05Z", "2026-01-02T03:04:05.000Z"},
      {kSample + 999999999ns, "2026-01-02T03:04:05Z", "2026-01-02T03:04:05.999Z"},
      {kSample + 120ms, "2026-01-02T03:04:05Z", "2026-01-02T03:04:05.120Z"},
      {at(-1ns), "1969-12-31T23:59:59Z", "1969-12-31T23:59:59.999Z"},
      {at(-1ms), "1969-12-31T23:59:59Z", "1969-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(base::time::format_rfc3339_seconds(c.time), c.seconds);
    EXPECT_EQ(base::time::format_rfc3339_millis(c.time), c.millis);
  }
}

}  // namespace
