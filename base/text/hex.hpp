#pragma once
// Hexadecimal text of bytes: written in lowercase, read strictly (an even number of hex digits and
// nothing else; either letter case is read).
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace base::hex {

enum class DecodeError {
  odd_length,         // hex digits come in pairs
  invalid_character,  // anything but 0-9, a-f, A-F
};

std::string_view message(DecodeError error);

std::string encode(std::span<const std::uint8_t> bytes);
std::string encode(std::string_view bytes);
std::expected<std::string, DecodeError> decode(std::string_view text);

}  // namespace base::hex
