/*
 * Classifies single scalar values and, on top of that, trims and searches UTF-8 text with the
 * decoding functions of utf8.hpp. Trimming returns a view into the caller's text, which must
 * outlive it.
 */
#include "base/text/white_space.hpp"

#include "base/text/utf8.hpp"

namespace base::text {

bool is_white_space(char32_t scalar) {
  switch (scalar) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return scalar >= 0x2000 && scalar <= 0x200A;
  }
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t length = utf8_sequence_length(text, begin);
    // Decoding moves a copy, so `begin` stays in front of a character that is kept.
    std::size_t next = begin;
    if (length == 0 || !is_white_space(decode_next(text, next))) break;
    begin = next;
  }
  // From the end: find where the last sequence starts by stepping back over continuation bytes.
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    // The sequence must reach exactly to `end`. For U+3000 (E3 80 80) `start` steps back two bytes
    // and the length 3 matches; a stray continuation byte fails and is kept.
    if (utf8_sequence_length(text, start) != end - start) break;
    std::size_t next = start;
    if (!is_white_space(decode_next(text, next))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool contains_white_space(std::string_view text) {
  bool found = false;
  for_each_scalar(text, [&](char32_t scalar) { found = found || is_white_space(scalar); });
  return found;
}

}  // namespace base::text
