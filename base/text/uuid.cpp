/*
 * Converts between the 16 bytes of a UUID and its text. Reading goes in stages: parse_uuid takes
 * off a prefix or braces, parse_hyphenated checks and drops the hyphens, and parse_digits turns
 * the 32 digits left into bytes, so a wrong length or character at any stage gives an empty
 * result. Writing encodes the bytes as one run of hex digits and cuts it into groups.
 */
#include "base/text/uuid.hpp"

#include <cstddef>

#include "base/text/hex.hpp"

namespace base::text {
namespace {

constexpr std::string_view kUrnPrefix = "urn:uuid:";
// Where the hyphens stand in the 36-character form.
constexpr std::array<std::size_t, 4> kHyphens = {8, 13, 18, 23};

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `prefix` must be lowercase itself, since letter case is folded in `text` alone.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

std::optional<Uuid> parse_digits(std::string_view digits) {
  if (digits.size() != 32) return std::nullopt;
  Uuid uuid{};
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    const int high = digit_value(digits[2 * i]);
    const int low = digit_value(digits[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // The first digit of a pair is the high half: "4f" gives 4 << 4 | 15 = 0x4F.
    uuid[i] = std::uint8_t(high << 4 | low);
  }
  return uuid;
}

std::optional<Uuid> parse_hyphenated(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::string digits;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_here = i == kHyphens[0] || i == kHyphens[1] || i == kHyphens[2] || i == kHyphens[3];
    // Refuses a missing hyphen as well as one in a wrong place, so exactly 32 characters go on to
    // parse_digits.
    if (hyphen_here != (text[i] == '-')) return std::nullopt;
    if (!hyphen_here) digits += text[i];
  }
  return parse_digits(digits);
}

}  // namespace

Uuid as_uuid_v4(Uuid bytes) {
  // The low four bits stay as they were: 0xAB becomes 0x4B.
  bytes[6] = std::uint8_t((bytes[6] & 0x0F) | 0x40);
  // The low six bits stay and the top two become binary 10: 0xFF becomes 0xBF.
  bytes[8] = std::uint8_t((bytes[8] & 0x3F) | 0x80);
  return bytes;
}

std::string write_uuid(const Uuid& uuid) {
  const std::string digits = base::hex::encode(uuid);
  std::string text;
  text.reserve(36);
  std::size_t from = 0;
  for (const std::size_t group : {8, 4, 4, 4, 12}) {
    if (from != 0) text += '-';
    text.append(digits, from, group);
    from += group;
  }
  return text;
}

std::optional<Uuid> parse_uuid(std::string_view text) {
  if (starts_with_ignoring_case(text, kUrnPrefix)) return parse_hyphenated(text.substr(kUrnPrefix.size()));
  // 38 is the 36-character form plus two braces.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    return parse_hyphenated(text.substr(1, 36));
  }
  if (text.size() == 32) return parse_digits(text);
  return parse_hyphenated(text);
}

}  // namespace base::text
