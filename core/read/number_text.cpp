/*
 * Turns a number token into an integer where it can and a double otherwise. An integer that
 * overflows its 64-bit type falls through to the double path, and a double that is out of range is
 * either refused or turned into zero, as the token's digits decide.
 */
#include "core/read/number_text.hpp"

#include <charconv>
#include <cstdint>

namespace core::read::detail {
namespace {

bool is_integer_token(std::string_view token) { return token.find_first_of(".eE") == std::string_view::npos; }

// Whether a token that does not fit a double is too large (rather than too small): its value lies
// in [10^(m-1), 10^m) for m = digits before the point after leading zeros, plus the exponent.
bool too_large(std::string_view token) {
  if (token.front() == '-') token.remove_prefix(1);
  const std::size_t exponent_at = token.find_first_of("eE");
  long long exponent = 0;
  if (exponent_at != std::string_view::npos) {
    std::string_view digits = token.substr(exponent_at + 1);
    const bool negative = digits.front() == '-';
    if (digits.front() == '-' || digits.front() == '+') digits.remove_prefix(1);
    for (char c : digits) {
      exponent = exponent * 10 + (c - '0');
      // Stopping here also keeps a very long exponent from overflowing the long long.
      if (exponent > 1'000'000'000) break;  // far beyond any double either way
    }
    if (negative) exponent = -exponent;
    token = token.substr(0, exponent_at);
  }
  const std::size_t point = token.find('.');
  const std::string_view whole = token.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : token.substr(point + 1);
  long long magnitude = 0;
  if (const std::size_t first = whole.find_first_not_of('0'); first != std::string_view::npos) {
    magnitude = static_cast<long long>(whole.size() - first);
  } else if (const std::size_t first_fraction = fraction.find_first_not_of('0'); first_fraction != std::string_view::npos) {
    // Zeros after the point lower the magnitude: `0.001` has two before its first digit, so m is
    // -2.
    magnitude = -static_cast<long long>(first_fraction);
  } else {
    // All digits are zero, so the value is zero whatever the exponent.
    return false;
  }
  // `1e400` gives 1 + 400 = 401, too large; `0.001e-400` gives -2 - 400 = -402, too small.
  return magnitude + exponent > 0;
}

}  // namespace

std::optional<Number> number_from_text(std::string_view token) {
  const char* begin = token.data();
  const char* end = token.data() + token.size();
  Number number;
  if (is_integer_token(token)) {
    if (token.front() != '-') {
      // `18446744073709551615` still fits; one more fails here and is read as a double.
      if (auto [ptr, ec] = std::from_chars(begin, end, number.u); ec == std::errc() && ptr == end) {
        number.type = Number::Type::unsigned_integer;
        return number;
      }
    } else if (auto [ptr, ec] = std::from_chars(begin, end, number.i); ec == std::errc() && ptr == end) {
      number.type = Number::Type::signed_integer;
      return number;
    }
  }
  number.type = Number::Type::floating;
  const auto [ptr, ec] = std::from_chars(begin, end, number.f);
  // from_chars reports overflow and underflow with the same code and leaves number.f unchanged,
  // hence the look at the token.
  if (ec == std::errc::result_out_of_range) {
    if (too_large(token)) return std::nullopt;
    number.f = token.front() == '-' ? -0.0 : 0.0;
  }
  return number;
}

}  // namespace core::read::detail
