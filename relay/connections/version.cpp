/*
 * Picks version texts out of other text, parses them into three numbers and an optional
 * pre-release, and orders two of them. The parser is the gate for the rest: when a text does not
 * parse, the comparison answers false and a published version is refused. Picking the version word
 * does not parse, so its result may be any text.
 */
#include "relay/connections/version.hpp"

#include <charconv>
#include <tuple>

#include <nlohmann/json.hpp>

#include "base/json/members.hpp"
#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"

namespace relay::connections {

namespace {

std::string_view without_leading_v(std::string_view text) {
  while (text.starts_with('v')) text.remove_prefix(1);
  return text;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The first word that starts with a digit; words are split at Unicode white space.
std::optional<std::string_view> first_digit_word(std::string_view text) {
  std::size_t start = 0;
  // The end of the text is handled like a space, so that the last word is tested too. For "pi
  // 0.9.2" the word at 0 fails on 'p', `start` moves to 3, and the end at 8 gives "0.9.2".
  for (std::size_t pos = 0; pos <= text.size();) {
    std::size_t next = pos;
    const bool at_end = pos == text.size();
    const bool space = !at_end && base::text::is_white_space(base::text::decode_next(text, next));
    if (at_end || space) {
      // `pos > start` skips the empty words between neighbouring spaces and keeps text[start] in
      // range.
      if (pos > start && is_digit(text[start])) return text.substr(start, pos - start);
      if (at_end) break;
      start = next;
    }
    pos = next;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> number(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    if (!is_digit(c)) return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A number above 18446744073709551615 is reported as out of range and refused instead of
  // wrapping round.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string version_of(std::string_view line) {
  // "v1.2.3" has no word that starts with a digit, so the whole line is taken and loses its "v".
  return std::string(without_leading_v(first_digit_word(line).value_or(line)));
}

std::optional<ParsedVersion> parse_version(std::string_view text) {
  text = without_leading_v(base::text::trim_white_space(text));
  // The build part goes before the dash is searched for, since it may contain one: "1.2.3+a-b" has
  // no pre-release.
  text = text.substr(0, text.find('+'));
  ParsedVersion version;
  const auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    version.pre_release = std::string(text.substr(dash + 1));
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t index = 0; index < 3; ++index) {
    const auto dot = text.find('.');
    const bool last = index == 2;
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    const auto value = number(text.substr(0, dot));
    if (!value) return std::nullopt;
    *parts[index] = *value;
    text = last ? std::string_view() : text.substr(dot + 1);
  }
  return version;
}

bool is_newer(std::string_view candidate, std::string_view current) {
  const auto ours = parse_version(candidate);
  const auto theirs = parse_version(current);
  if (!ours || !theirs) return false;
  // Tuples compare from left to right, so a lower number counts only when those before it are
  // equal.
  const auto core = [](const ParsedVersion& v) { return std::tie(v.major, v.minor, v.patch); };
  if (core(*ours) != core(*theirs)) return core(*ours) > core(*theirs);
  // From here on the three numbers are equal. Two equal releases give false, so the same version
  // is not offered again.
  if (!ours->pre_release) return theirs->pre_release.has_value();
  if (!theirs->pre_release) return false;
  return *ours->pre_release > *theirs->pre_release;
}

std::optional<std::string> latest_version_of(const nlohmann::json& answer) {
  const auto* version = base::json::text_member(answer, "version");
  if (!version) return std::nullopt;
  const auto trimmed = base::text::trim_white_space(*version);
  if (!parse_version(trimmed)) return std::nullopt;
  // The text is returned as published, not rebuilt from the parsed numbers, so its pre-release and
  // build parts are kept.
  return std::string(trimmed);
}

}  // namespace relay::connections
