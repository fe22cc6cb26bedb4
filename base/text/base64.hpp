#pragma once
// Base64 in the two alphabets the system speaks: the standard one with "=" padding (attachments,
// screenshots, data URLs) and the URL- and file-name-safe one without padding (pairing codes,
// capabilities, sealed records, mail drafts). Decoding is strict: a text has exactly one accepted
// spelling, so two different texts never stand for the same bytes.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace base::base64 {

enum class DecodeError {
  invalid_character,  // a character outside the alphabet (white space included)
  invalid_length,     // a length that no encoding has
  invalid_padding,    // "=" missing, misplaced or (in the URL-safe form) present at all
  non_canonical,      // the unused low bits of the last character are not zero
};

std::string_view message(DecodeError error);

// Standard alphabet (A-Z, a-z, 0-9, "+", "/"), padded with "=" to a multiple of four characters.
std::string encode(std::span<const std::uint8_t> bytes);
std::string encode(std::string_view bytes);
std::expected<std::string, DecodeError> decode(std::string_view text);

// URL-safe alphabet ("-" and "_" in place of "+" and "/"), never padded.
std::string encode_url(std::span<const std::uint8_t> bytes);
std::string encode_url(std::string_view bytes);
std::expected<std::string, DecodeError> decode_url(std::string_view text);

}  // namespace base::base64
