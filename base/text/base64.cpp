/*
 * Both alphabets share one encoder and one decoder; the public functions choose the alphabet and
 * deal with padding. Encoding turns three bytes into four characters and handles the one or two
 * bytes left over separately. Decoding looks each character up in a table built at compile time,
 * gathers six bits at a time and gives out a byte whenever eight are there. The padded form has
 * its closing "=" stripped first, so one that the shared decoder still meets is an error.
 */
#include "base/text/base64.hpp"

#include <array>

namespace base::base64 {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// Real values end at 63, so this mark cannot be taken for one.
constexpr std::uint8_t kNotInAlphabet = 0xFF;

constexpr std::array<std::uint8_t, 256> reverse_table(std::string_view alphabet) {
  std::array<std::uint8_t, 256> table{};
  table.fill(kNotInAlphabet);
  for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = std::uint8_t(i);
  return table;
}

constexpr auto kStandardValues = reverse_table(kStandard);
constexpr auto kUrlSafeValues = reverse_table(kUrlSafe);

std::string encode_with(std::string_view alphabet, const std::uint8_t* data, std::size_t size, bool pad) {
  std::string text;
  // Enough for the padded form: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  text.reserve((size + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    // "Man" is 0x4D616E, which splits into 19, 22, 5 and 46 and is written "TWFu".
    const std::uint32_t group = std::uint32_t(data[i]) << 16 | std::uint32_t(data[i + 1]) << 8 | data[i + 2];
    text += alphabet[group >> 18 & 63];
    text += alphabet[group >> 12 & 63];
    text += alphabet[group >> 6 & 63];
    text += alphabet[group & 63];
  }
  const std::size_t rest = size - i;
  // One byte fills two characters, the last four bits being zero: "M" gives 19 and 16, so "TQ",
  // and "TQ==" when padded.
  if (rest == 1) {
    const std::uint32_t group = std::uint32_t(data[i]) << 16;
    text += alphabet[group >> 18 & 63];
    text += alphabet[group >> 12 & 63];
    if (pad) text += "==";
  } else if (rest == 2) {
    // Two bytes fill three characters with two zero bits at the end: "Ma" gives 19, 22 and 4, so
    // "TWE".
    const std::uint32_t group = std::uint32_t(data[i]) << 16 | std::uint32_t(data[i + 1]) << 8;
    text += alphabet[group >> 18 & 63];
    text += alphabet[group >> 12 & 63];
    text += alphabet[group >> 6 & 63];
    if (pad) text += '=';
  }
  return text;
}

// Decodes characters without any padding; `text.size() % 4` must not be 1.
std::expected<std::string, DecodeError> decode_unpadded(const std::array<std::uint8_t, 256>& values,
                                                         std::string_view text) {
  // A single character over holds six bits, too few for a byte.
  if (text.size() % 4 == 1) return std::unexpected(DecodeError::invalid_length);
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (const char c : text) {
    // The cast keeps the index within 0 to 255 where char is signed.
    const std::uint8_t value = values[static_cast<unsigned char>(c)];
    if (value == kNotInAlphabet) {
      return std::unexpected(c == '=' ? DecodeError::invalid_padding : DecodeError::invalid_character);
    }
    // The mask drops bits already given out. At most 12 bits are waiting at this point, so none
    // that is still needed is lost.
    bits = (bits << 6 | value) & 0xFFFFFF;
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      bytes += char(bits >> bit_count & 0xFF);
    }
  }
  // Two or four bits may be left over from the last character; they carry no data and must be zero.
  if ((bits & ((1u << bit_count) - 1)) != 0) return std::unexpected(DecodeError::non_canonical);
  return bytes;
}

std::span<const std::uint8_t> as_bytes(std::string_view bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

}  // namespace

std::string_view message(DecodeError error) {
  switch (error) {
    case DecodeError::invalid_character:
      return "invalid base64 character";
    case DecodeError::invalid_length:
      return "invalid base64 length";
    case DecodeError::invalid_padding:
      return "invalid base64 padding";
    case DecodeError::non_canonical:
      return "base64 has non-zero trailing bits";
  }
  return "invalid base64";
}

std::string encode(std::span<const std::uint8_t> bytes) {
  return encode_with(kStandard, bytes.data(), bytes.size(), true);
}

std::string encode(std::string_view bytes) { return encode(as_bytes(bytes)); }

std::expected<std::string, DecodeError> decode(std::string_view text) {
  if (text.size() % 4 != 0) {
    // A missing "=" is a padding fault when the characters alone would have made a valid length.
    const bool alphabet_only = text.find('=') == std::string_view::npos;
    // "TWE" has three characters and lacks only its "=", so it is a padding fault; "TWFuT" leaves
    // a remainder of 1, which no padding could mend, so it is a length fault.
    return std::unexpected(alphabet_only && text.size() % 4 != 1 ? DecodeError::invalid_padding
                                                                  : DecodeError::invalid_length);
  }
  // At most two are stripped: "T===" goes on as "T=", where the remaining "=" is reported as
  // invalid padding. Since the whole length is a multiple of four, the stripped length never has a
  // remainder of 1.
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  return decode_unpadded(kStandardValues, text.substr(0, text.size() - padding));
}

std::string encode_url(std::span<const std::uint8_t> bytes) {
  return encode_with(kUrlSafe, bytes.data(), bytes.size(), false);
}

std::string encode_url(std::string_view bytes) { return encode_url(as_bytes(bytes)); }

std::expected<std::string, DecodeError> decode_url(std::string_view text) {
  return decode_unpadded(kUrlSafeValues, text);
}

}  // namespace base::base64
