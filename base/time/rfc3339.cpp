/*
 * Writes system clock times as UTC text. Each public function has split() break the time into
 * date, time of day and nanoseconds, lets date_and_time() print the part they share, and adds its
 * own form of the fraction before the "Z".
 */
#include "base/time/rfc3339.hpp"

#include <cstdio>

namespace base::time {
namespace {

using std::chrono::nanoseconds;
using std::chrono::system_clock;

struct Split {
  std::chrono::year_month_day date;
  std::chrono::hh_mm_ss<std::chrono::seconds> time_of_day;
  long long nanos;  // 0 to 999,999,999
};

Split split(system_clock::time_point time) {
  const auto since_epoch = std::chrono::duration_cast<nanoseconds>(time.time_since_epoch());
  // A quarter second before the epoch floors to day -1 and second -1, which leaves 23:59:59 and
  // 750,000,000 nanoseconds.
  const auto day = std::chrono::floor<std::chrono::days>(since_epoch);
  const auto second = std::chrono::floor<std::chrono::seconds>(since_epoch);
  return {std::chrono::year_month_day{std::chrono::sys_days{day}},
          std::chrono::hh_mm_ss<std::chrono::seconds>{second - day}, (since_epoch - second).count()};
}

// YYYY-MM-DDTHH:MM:SS, the year padded to at least four digits.
std::string date_and_time(const Split& parts) {
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02lld", int(parts.date.year()),
                unsigned(parts.date.month()), unsigned(parts.date.day()), int(parts.time_of_day.hours().count()),
                int(parts.time_of_day.minutes().count()), static_cast<long long>(parts.time_of_day.seconds().count()));
  return text;
}

}  // namespace

std::string format_rfc3339_seconds(system_clock::time_point time) { return date_and_time(split(time)) + "Z"; }

std::string format_rfc3339_millis(system_clock::time_point time) {
  const Split parts = split(time);
  char fraction[24];
  // Integer division cuts and does not round: 999,999,999 gives ".999", so the fraction can't
  // spill over into the next second.
  std::snprintf(fraction, sizeof fraction, ".%03lld", parts.nanos / 1'000'000);
  return date_and_time(parts) + fraction + "Z";
}

std::string format_rfc3339_nanos(system_clock::time_point time) {
  const Split parts = split(time);
  std::string text = date_and_time(parts);
  if (parts.nanos != 0) {
    char digits[24];
    // The leading zeros carry the place value: 5,000 nanoseconds print as "000005000" and end up
    // as ".000005".
    std::snprintf(digits, sizeof digits, "%09lld", parts.nanos);
    std::string fraction = digits;
    // A digit other than zero exists because `nanos` is not 0 here, so at least one digit is left.
    fraction.erase(fraction.find_last_not_of('0') + 1);
    text += "." + fraction;
  }
  return text + "Z";
}

}  // namespace base::time
