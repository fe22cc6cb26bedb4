/*
 * Reads text out of a coding request strictly: input that does not fit gives an empty result and
 * no partial value. Both number readers rest on one digits-only parser, around which the signed
 * one handles the sign. Nothing here keeps state or decodes percent escapes.
 */
#include "relay/code/request_text.hpp"

#include <algorithm>
#include <charconv>

namespace relay::code {

namespace {

template <class Number>
std::optional<Number> digits(std::string_view text) {
  // The digit test comes first because from_chars alone would take a minus sign for signed types
  // and stop quietly before trailing text, as in "12x".
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number too large for the type, such as 18446744073709551616 for 64 unsigned bits, sets the
  // error.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

bool visible_text(std::string_view value) {
  return std::ranges::all_of(value, [](char c) { return c == '\t' || (c >= ' ' && c <= '~'); });
}

std::string bearer_token(const base::http::Headers& headers) {
  constexpr std::string_view kScheme = "Bearer ";
  const auto value = headers.get("authorization");
  if (!value || !visible_text(*value) || !value->starts_with(kScheme)) return {};
  return std::string(value->substr(kScheme.size()));
}

std::optional<std::uint64_t> query_number(std::string_view query, std::string_view name) {
  std::size_t start = 0;
  while (start <= query.size()) {
    const auto end = std::min(query.find('&', start), query.size());
    const auto piece = query.substr(start, end - start);
    // After the last piece this is size + 1, which ends the loop.
    start = end + 1;
    const auto equals = piece.find('=');
    if (equals == std::string_view::npos || piece.substr(0, equals) != name) continue;
    auto value = piece.substr(equals + 1);
    if (value.starts_with('+')) value.remove_prefix(1);
    // A value that does not read is passed over, so "cursor=x&cursor=7" gives 7.
    if (auto number = digits<std::uint64_t>(value)) return number;
  }
  return std::nullopt;
}

std::optional<std::int64_t> signed_number(std::string_view text) {
  if (text.starts_with('+')) return digits<std::int64_t>(text.substr(1));
  if (!text.starts_with('-')) return digits<std::int64_t>(text);
  // Read with its sign, so that the lowest value fits.
  if (text.size() < 2 || !std::ranges::all_of(text.substr(1), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::int64_t value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace relay::code
