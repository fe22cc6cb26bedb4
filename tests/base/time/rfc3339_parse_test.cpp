/*
 * Tests the RFC 3339 parser, which turns a date-time with a mandatory offset into a nanosecond
 * instant, or nullopt if the text is malformed or the instant cannot be represented. One table
 * covers syntax and calendar rules, the other the exact ends of the range.
 */
#include <gtest/gtest.h>

#include <limits>

#include "base/time/rfc3339.hpp"

namespace base::time {
namespace {

TEST(Rfc3339, ReadsDateTimesWithFractionsAndOffsets) {
  using std::chrono::sys_days;
  using namespace std::chrono;
  const auto base = sys_days(year(2026) / 12 / 20) + 5h + 31min + 7s;
  struct Case {
    const char* text;
    std::optional<Instant> instant;
  };
  // The offset is subtracted to reach UTC: 07:31:07+02:00 and 00:01:07-05:30 are both 05:31:07Z.
  // Fraction digits beyond the ninth are dropped, not refused.
  const Case cases[] = {
      {"2026-12-20T05:31:07Z", base},
      {"2026-12-20t05:31:07z", base},
      {"2026-12-20T05:31:07.25Z", base + 250ms},
      {"2026-12-20T05:31:07.123456789123Z", base + 123456789ns},
      {"2026-12-20T07:31:07+02:00", base},
      {"2026-12-20T00:01:07-05:30", base},
      {"2024-02-29T00:00:00Z", sys_days(year(2024) / 2 / 29)},
      {"", std::nullopt},
      {"2026-12-20", std::nullopt},
      {"2026-12-20T05:31Z", std::nullopt},
      {"2026-12-20 05:31:07Z", std::nullopt},
      {"2026-12-20T05:31:07", std::nullopt},
      {"2026-12-20T05:31:07.Z", std::nullopt},
      {"2026-12-20T05:31:07+0200", std::nullopt},
      {"2026-13-20T05:31:07Z", std::nullopt},
      {"2025-02-29T05:31:07Z", std::nullopt},
      {"2026-12-20T24:00:00Z", std::nullopt},
      {"2026-12-20T05:31:07Z ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_rfc3339(c.text), c.instant);
  }
}


TEST(Rfc3339, RefusesInstantsOutsideTheNanosecondRange) {
  using namespace std::chrono;
  // These are the ends of a signed 64-bit nanosecond count, about 292 years either side of 1970.
  const Instant earliest(nanoseconds(std::numeric_limits<std::int64_t>::min()));
  const Instant latest(nanoseconds(std::numeric_limits<std::int64_t>::max()));
  struct Case {
    const char* text;
    std::optional<Instant> instant;
  };
  // The earliest instant is second -9223372037 plus 145224192 ns. That whole second alone is
  // already below the 64-bit minimum in nanoseconds, so scaling it before adding the fraction
  // would overflow although the sum fits. One nanosecond less must be refused.
  const Case cases[] = {
      {"1677-09-21T00:12:43.145224192Z", earliest},
      {"1677-09-21T00:12:43.145224191Z", std::nullopt},
      {"1677-09-21T00:12:42Z", std::nullopt},
      {"2262-04-11T23:47:16.854775807Z", latest},
      {"2262-04-11T23:47:16.854775808Z", std::nullopt},
      {"2262-04-11T23:47:17Z", std::nullopt},
      // The offset alone carries the instant past either end.
      {"2262-04-11T23:47:16.854775807-00:01", std::nullopt},
      {"1677-09-21T00:12:43.145224192+00:01", std::nullopt},
      {"1000-01-01T00:00:00Z", std::nullopt},
      {"0000-01-01T00:00:00Z", std::nullopt},
      {"9999-12-31T23:59:60.999999999Z", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_rfc3339(c.text), c.instant);
  }
}

}  // namespace
}  // namespace base::time
