/*
 * Formats the system clock's current time, with a year check first.
 */
#include "pi/now.hpp"

#include <chrono>

#include "base/time/rfc3339.hpp"

namespace pi {

std::string now_rfc3339_nanos() {
  const auto now = std::chrono::system_clock::now();
  // Rounding down, not toward zero, gives the right day before 1970 too.
  const std::chrono::year year = std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(now)).year();
  if (year < std::chrono::year(0) || year > std::chrono::year(9999)) return {};
  return base::time::format_rfc3339_nanos(now);
}

}  // namespace pi
