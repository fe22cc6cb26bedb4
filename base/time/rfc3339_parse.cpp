#include <cstdint>

#include "base/time/rfc3339.hpp"

namespace base::time {
namespace {

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  // Exactly `count` decimal digits.
  std::optional<int> digits(std::size_t count) {
    if (text_.size() < count) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text_[i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    text_.remove_prefix(count);
    return value;
  }

  bool take(char c) {
    if (text_.empty() || text_.front() != c) return false;
    text_.remove_prefix(1);
    return true;
  }
  bool take_any(std::string_view choices) {
    if (text_.empty() || choices.find(text_.front()) == std::string_view::npos) return false;
    text_.remove_prefix(1);
    return true;
  }
  std::optional<char> peek() const { return text_.empty() ? std::nullopt : std::optional<char>(text_.front()); }
  bool done() const { return text_.empty(); }

  // One or more digits after the decimal point, as nanoseconds; digits past the ninth are dropped.
  std::optional<std::int64_t> fraction() {
    std::int64_t nanos = 0;
    std::size_t count = 0;
    while (!text_.empty() && text_.front() >= '0' && text_.front() <= '9') {
      if (count < 9) nanos = nanos * 10 + (text_.front() - '0');
      ++count;
      text_.remove_prefix(1);
    }
    if (count == 0) return std::nullopt;
    for (std::size_t i = count; i < 9; ++i) nanos *= 10;
    return nanos;
  }

 private:
  std::string_view text_;
};

// Whole seconds of a four-digit year never overflow; only their count of nanoseconds can, so it is
// computed with checks rather than by std::chrono, which would wrap. Before the epoch the fraction is
// taken from the next whole second, so that the earliest instant is reached without passing below it.
std::optional<Instant> in_nanoseconds(std::chrono::sys_seconds time, std::int64_t nanos) {
  constexpr std::int64_t kPerSecond = 1'000'000'000;
  std::int64_t seconds = time.time_since_epoch().count();
  if (seconds < 0 && nanos > 0) {
    seconds += 1;
    nanos -= kPerSecond;
  }
  std::int64_t count = 0;
  if (__builtin_mul_overflow(seconds, kPerSecond, &count) || __builtin_add_overflow(count, nanos, &count)) {
    return std::nullopt;
  }
  return Instant(std::chrono::nanoseconds(count));
}

}  // namespace

std::optional<Instant> parse_rfc3339(std::string_view text) {
  using namespace std::chrono;
  Cursor cursor(text);
  const auto year = cursor.digits(4);
  if (!year || !cursor.take('-')) return std::nullopt;
  const auto month = cursor.digits(2);
  if (!month || !cursor.take('-')) return std::nullopt;
  const auto day = cursor.digits(2);
  if (!day || !cursor.take_any("Tt")) return std::nullopt;
  const auto hour = cursor.digits(2);
  if (!hour || !cursor.take(':')) return std::nullopt;
  const auto minute = cursor.digits(2);
  if (!minute || !cursor.take(':')) return std::nullopt;
  const auto second = cursor.digits(2);
  if (!second) return std::nullopt;

  std::int64_t nanos = 0;
  if (cursor.take('.')) {
    const auto fraction = cursor.fraction();
    if (!fraction) return std::nullopt;
    nanos = *fraction;
  }

  int offset_minutes = 0;
  if (!cursor.take_any("Zz")) {
    const auto sign = cursor.peek();
    if (!cursor.take_any("+-")) return std::nullopt;
    const auto offset_hour = cursor.digits(2);
    if (!offset_hour || !cursor.take(':')) return std::nullopt;
    const auto offset_minute = cursor.digits(2);
    if (!offset_minute || *offset_hour > 23 || *offset_minute > 59) return std::nullopt;
    offset_minutes = (*offset_hour * 60 + *offset_minute) * (*sign == '-' ? -1 : 1);
  }
  if (!cursor.done()) return std::nullopt;

  const year_month_day date{std::chrono::year(*year), std::chrono::month(unsigned(*month)), std::chrono::day(unsigned(*day))};
  // Second 60 is a leap second; it is counted as the first second of the next minute.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  const sys_seconds local = sys_days(date) + hours(*hour) + minutes(*minute) + seconds(*second);
  return in_nanoseconds(local - minutes(offset_minutes), nanos);
}

}  // namespace base::time
