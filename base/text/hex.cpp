/*
 * Writes each byte as two digits, high half first, and reads pairs back in the same order, giving
 * up at the first bad pair without returning the bytes decoded so far.
 */
#include "base/text/hex.hpp"

namespace base::hex {
namespace {

constexpr std::string_view kDigits = "0123456789abcdef";

// Digits give 0 to 15, so -1 is free to mark any other character.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string_view message(DecodeError error) {
  switch (error) {
    case DecodeError::odd_length:
      return "hex text has an odd length";
    case DecodeError::invalid_character:
      return "invalid hex character";
  }
  return "invalid hex";
}

std::string encode(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    // 0x4F is written as "4" and then "f".
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

std::string encode(std::string_view bytes) {
  return encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::expected<std::string, DecodeError> decode(std::string_view text) {
  // With an even length, the read of text[i + 1] below stays in range. An odd text is refused for
  // its length even if it also holds bad characters.
  if (text.size() % 2 != 0) return std::unexpected(DecodeError::odd_length);
  std::string bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digit_value(text[i]);
    const int low = digit_value(text[i + 1]);
    if (high < 0 || low < 0) return std::unexpected(DecodeError::invalid_character);
    // "4f" gives 4 << 4 | 15, which is 0x4F.
    bytes += char(high << 4 | low);
  }
  return bytes;
}

}  // namespace base::hex
