/*
 * Turns raw query and header text into values, answering none, false or a fallback name where the
 * text is missing or unreadable. The header readers all go through visible_header(), so one
 * control byte or non-ASCII byte makes the whole header count as absent for them. Query values and
 * cookies come back as copies, while visible_header() gives a view that must not outlive the
 * headers or a change to them.
 */
#include "relay/routes/request_reading.hpp"

#include <algorithm>
#include <array>
#include <ranges>
#include <span>
#include <utility>

#include "base/text/white_space.hpp"
#include "base/url_form.hpp"

namespace relay::routes {

namespace {

// Empty text passes, so an empty header counts as present.
bool is_visible(std::string_view text) {
  return std::ranges::all_of(text, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 32 && byte <= 126);
  });
}

// The name of the first entry whose needle occurs in the text.
std::string_view first_match(std::string_view text,
                             std::span<const std::pair<std::string_view, std::string_view>> table) {
  // The order of the table decides, not the position in the text.
  for (const auto& [needle, name] : table) {
    if (text.find(needle) != std::string_view::npos) return name;
  }
  return {};
}

}  // namespace

// Splits before decoding, so an encoded "%26" or "%3D" stays inside its value. For
// "a=1&to%6Ben=x=y" and the name "token", the second piece is cut at its first "=" and gives
// "x=y".
std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  if (query.empty()) return std::nullopt;
  for (const auto piece : query | std::views::split('&')) {
    const std::string_view text(piece.begin(), piece.end());
    const auto equals = text.find('=');
    const auto raw_name = text.substr(0, equals);
    if (base::url::form_decode(raw_name) != name) continue;
    // A bare name counts as present with an empty value, which matters to callers such as
    // origin_guard() that test only for presence.
    return equals == std::string_view::npos ? std::string() : base::url::form_decode(text.substr(equals + 1));
  }
  return std::nullopt;
}

std::optional<std::string_view> visible_header(const base::http::Headers& headers, std::string_view name) {
  const auto value = headers.get(name);
  if (!value || !is_visible(*value)) return std::nullopt;
  return value;
}

// For "a=1; sid=; sid=x=y" and the name "sid" the result is "x=y": the empty value is passed over,
// and only the first "=" splits. Names must match in case, and nothing is decoded.
std::optional<std::string> cookie(const base::http::Headers& headers, std::string_view name) {
  const auto header = visible_header(headers, "cookie");
  if (!header) return std::nullopt;
  for (const auto piece : *header | std::views::split(';')) {
    const auto text = base::text::trim_white_space(std::string_view(piece.begin(), piece.end()));
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    const auto value = text.substr(equals + 1);
    if (text.substr(0, equals) == name && !value.empty()) return std::string(value);
  }
  return std::nullopt;
}

bool json_content_type(const base::http::Headers& headers) {
  const auto header = visible_header(headers, "content-type");
  if (!header) return false;
  // "Application/JSON; charset=utf-8" is cut to "Application/JSON"; without a ";" find gives npos
  // and the whole value is kept.
  const auto media_type = base::text::trim_white_space(header->substr(0, header->find(';')));
  constexpr std::string_view kJson = "application/json";
  // The sizes must be compared first, because std::equal reads as many characters of kJson as
  // media_type has.
  return media_type.size() == kJson.size() &&
         std::equal(media_type.begin(), media_type.end(), kJson.begin(),
                    [](char a, char b) { return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b; });
}

std::string browser_name(const base::http::Headers& headers) {
  using Entry = std::pair<std::string_view, std::string_view>;
  // The order matters: Edge's user agent also contains "Chrome/" and "Safari/", and Chrome's
  // contains "Safari/", so Safari has to come last.
  static constexpr std::array<Entry, 6> browsers = {{{"Edg/", "Edge"},
                                                     {"Firefox/", "Firefox"},
                                                     {"FxiOS/", "Firefox"},
                                                     {"Chrome/", "Chrome"},
                                                     {"CriOS/", "Chrome"},
                                                     {"Safari/", "Safari"}}};
  // "Android" stands before "Linux" because Android user agents usually contain both.
  static constexpr std::array<Entry, 6> platforms = {{{"iPhone", "iPhone"},
                                                      {"iPad", "iPad"},
                                                      {"Android", "Android"},
                                                      {"Macintosh", "Mac"},
                                                      {"Windows", "Windows"},
                                                      {"Linux", "Linux"}}};
  const auto agent = visible_header(headers, "user-agent").value_or("");
  const auto browser = first_match(agent, browsers);
  if (browser.empty()) return "Browser";
  const auto platform = first_match(agent, platforms);
  return platform.empty() ? std::string(browser) : std::string(browser) + " on " + std::string(platform);
}

}  // namespace relay::routes
