/*
 * Checks, decodes and writes UTF-8. For reading, lead_of tells from the first byte how long a
 * sequence should be and which second bytes it allows, and valid_prefix counts how many bytes
 * really fit. Where the two lengths differ, the strict functions refuse, while the lossy ones let
 * one U+FFFD stand for the part that fitted. Positions are byte offsets, and each decoding step
 * moves forward by at least one byte, so the loops end.
 */
#include "base/text/utf8.hpp"

namespace base::text {
namespace {

bool continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The range the second byte of a sequence must fall in; it is what rules out overlong forms,
// surrogates and values above U+10FFFF.
struct Lead {
  std::size_t length;  // 0: not a lead byte
  unsigned char second_low;
  unsigned char second_high;
};

Lead lead_of(unsigned char byte) {
  if (byte < 0x80) return {1, 0, 0};
  // 0xC0 and 0xC1 could only begin overlong forms, so they fall through to length 0.
  if (byte >= 0xC2 && byte <= 0xDF) return {2, 0x80, 0xBF};
  if (byte == 0xE0) return {3, 0xA0, 0xBF};
  // Must be tested before the wider range below, which contains 0xED and would let surrogates
  // through.
  if (byte == 0xED) return {3, 0x80, 0x9F};
  if (byte >= 0xE1 && byte <= 0xEF) return {3, 0x80, 0xBF};
  if (byte == 0xF0) return {4, 0x90, 0xBF};
  if (byte >= 0xF1 && byte <= 0xF3) return {4, 0x80, 0xBF};
  if (byte == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// How many bytes from `pos` belong to the sequence begun there, as far as they are well formed.
std::size_t valid_prefix(std::string_view text, std::size_t pos, const Lead& lead) {
  if (lead.length == 0) return 0;
  std::size_t taken = 1;
  if (lead.length == 1) return taken;
  if (pos + 1 >= text.size()) return taken;
  const auto second = static_cast<unsigned char>(text[pos + 1]);
  if (second < lead.second_low || second > lead.second_high) return taken;
  ++taken;
  while (taken < lead.length && pos + taken < text.size() &&
         continuation(static_cast<unsigned char>(text[pos + taken]))) {
    ++taken;
  }
  return taken;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return 0;
  const Lead lead = lead_of(static_cast<unsigned char>(text[pos]));
  const std::size_t taken = valid_prefix(text, pos, lead);
  // For a byte that cannot lead, both numbers are 0, and so is the answer.
  return taken == lead.length ? taken : 0;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = utf8_sequence_length(text, pos);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

// The caller must pass a position inside the text, since the first byte is read unchecked.
char32_t decode_next(std::string_view text, std::size_t& pos) {
  const auto first = static_cast<unsigned char>(text[pos]);
  const Lead lead = lead_of(first);
  const std::size_t taken = valid_prefix(text, pos, lead);
  if (taken == 0 || taken != lead.length) {
    // Skips the part that fitted, or one byte if none did: E2 82 41 gives one replacement for E2
    // 82 and leaves 41 to be read next.
    pos += taken == 0 ? 1 : taken;
    return kReplacementCharacter;
  }
  // Indexed by sequence length; each mask keeps the payload bits of the first byte.
  static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t scalar = first & kLeadMask[taken];
  // E2 82 AC starts as 0x2, becomes 0x82 and ends as 0x20AC.
  for (std::size_t i = 1; i < taken; ++i) scalar = (scalar << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
  pos += taken;
  return scalar;
}

std::string decode_utf8_lossy(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  // A replacement takes three bytes and may stand for just one, so the text can outgrow this
  // reserve.
  out.reserve(text.size() + 8);
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = utf8_sequence_length(text, pos);
    if (length != 0) {
      out.append(text.substr(pos, length));
      pos += length;
    } else {
      // Called only to move the position past the bad piece.
      decode_next(text, pos);
      append_utf8(out, kReplacementCharacter);
    }
  }
  return out;
}

std::size_t count_scalars(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) decode_next(text, pos);
  return count;
}

std::string_view first_scalars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  // The cut falls between decoding steps, so no well-formed sequence is split; a text with fewer
  // scalars comes back whole.
  for (std::size_t taken = 0; taken < count && pos < text.size(); ++taken) decode_next(text, pos);
  return text.substr(0, pos);
}

void append_utf8(std::string& out, char32_t scalar) {
  // Surrogates and values past the Unicode range have no UTF-8 form, so they are replaced before
  // the length is chosen.
  if ((scalar >= 0xD800 && scalar <= 0xDFFF) || scalar > 0x10FFFF) scalar = kReplacementCharacter;
  if (scalar < 0x80) {
    out.push_back(char(scalar));
  } else if (scalar < 0x800) {
    // U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
    out.push_back(char(0xC0 | (scalar >> 6)));
    out.push_back(char(0x80 | (scalar & 0x3F)));
  } else if (scalar < 0x10000) {
    out.push_back(char(0xE0 | (scalar >> 12)));
    out.push_back(char(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(char(0x80 | (scalar & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (scalar >> 18)));
    out.push_back(char(0x80 | ((scalar >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(char(0x80 | (scalar & 0x3F)));
  }
}

}  // namespace base::text
