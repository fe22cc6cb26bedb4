/*
 * Checks JSON tokens and punctuation byte by byte while one position moves forward over a borrowed
 * text, and turns a failure into a message with line and column. Callers use next_byte to pass
 * white space and see what comes, then call the reader for that token; number and string rely on
 * being placed at a byte that exists. The two continue methods handle commas and closing brackets,
 * leaving the cursor in front of the next value or key. Failures leave the position where checking
 * stopped, and the error helpers compute the place from it.
 */
#include "core/read/text_cursor.hpp"

#include <algorithm>

#include "base/text/utf8.hpp"
#include "base/try.hpp"
#include "core/read/number_text.hpp"

namespace core::read::detail {
namespace {

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofList = "EOF while parsing a list";

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// The -1 for a byte that is no hex digit lets hex4 tell it from a real zero.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes that need no decoding inside a string: printable ZAZID other than the quote and backslash.
bool plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

}  // namespace

// The position stays on the byte returned, so calling it again gives the same answer. Only the
// four JSON white space characters are passed; a form feed, for example, is returned as a byte.
std::optional<char> TextCursor::next_byte() {
  while (!at_end()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
    ++pos_;
  }
  return std::nullopt;
}

// Decoded bytes are appended to what out already holds, and after an error it keeps the part
// decoded so far.
Result<void> TextCursor::string(std::string* out) {
  ++pos_;  // the opening quote
  for (;;) {
    if (at_end()) return std::unexpected(error_here(std::string(kEofString)));
    const unsigned char c = byte();
    if (c == '"') {
      ++pos_;
      return {};
    }
    if (c == '\\') {
      ++pos_;
      TRY(escape(out));
    } else if (c < 0x20) {
      return std::unexpected(error_at_next("control character (\\u0000-\\u001F) found while parsing a string"));
    } else if (c < 0x80) {
      // The branches above leave only plain bytes here, so this run is at least one byte long and
      // the outer loop moves on. Copying the run at once saves an append per byte.
      const std::size_t start = pos_;
      while (!at_end() && plain(byte())) ++pos_;
      if (out != nullptr) out->append(text_.substr(start, pos_ - start));
    } else {
      // A length of zero marks a malformed sequence. It must end the read, since adding zero to
      // the position would repeat the loop forever.
      const std::size_t length = base::text::utf8_sequence_length(text_, pos_);
      if (length == 0) return std::unexpected(error_at_next("invalid unicode code point"));
      if (out != nullptr) out->append(text_.substr(pos_, length));
      pos_ += length;
    }
  }
}

// Starts just after the backslash, which string has consumed.
Result<void> TextCursor::escape(std::string* out) {
  if (at_end()) return std::unexpected(error_here(std::string(kEofString)));
  const char c = text_[pos_++];
  char plain_char = 0;
  switch (c) {
    case '"': plain_char = '"'; break;
    case '\\': plain_char = '\\'; break;
    case '/': plain_char = '/'; break;
    case 'b': plain_char = '\b'; break;
    case 'f': plain_char = '\f'; break;
    case 'n': plain_char = '\n'; break;
    case 'r': plain_char = '\r'; break;
    case 't': plain_char = '\t'; break;
    case 'u': {
      char32_t scalar = TRY(hex4());
      // A low surrogate with no high one before it is not a character. The four digits are already
      // consumed, so the position is after them.
      if (scalar >= 0xDC00 && scalar <= 0xDFFF) return std::unexpected(error_here("invalid unicode code point"));
      if (scalar >= 0xD800 && scalar <= 0xDBFF) {
        // A high surrogate counts only with the low one that must follow it.
        if (text_.substr(pos_, 2) != "\\u") return std::unexpected(error_here("invalid unicode code point"));
        pos_ += 2;
        const char32_t low = TRY(hex4());
        if (low < 0xDC00 || low > 0xDFFF) return std::unexpected(error_here("invalid unicode code point"));
        scalar = 0x10000 + ((scalar - 0xD800) << 10) + (low - 0xDC00);
      }
      if (out != nullptr) base::text::append_utf8(*out, scalar);
      return {};
    }
    default:
      return std::unexpected(error_here("invalid escape"));
  }
  if (out != nullptr) out->push_back(plain_char);
  return {};
}

// Exactly four digits are read, so the value stays within 0xFFFF. For 00e9 it runs 0, 0, 14, 233.
Result<char32_t> TextCursor::hex4() {
  char32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    if (at_end()) return std::unexpected(error_here(std::string(kEofString)));
    const int digit = hex_value(byte());
    if (digit < 0) return std::unexpected(error_at_next("invalid escape"));
    value = value * 16 + char32_t(digit);
    ++pos_;
  }
  return value;
}

Result<void> TextCursor::digits() {
  if (at_end()) return std::unexpected(error_here(std::string(kEofValue)));
  if (!is_digit(byte())) return std::unexpected(error_at_next("invalid number"));
  while (!at_end() && is_digit(byte())) ++pos_;
  return {};
}

// The token is checked here first and converted afterwards from the same slice of text, sign
// included. The first byte is read without an end check, so the caller must have seen one.
Result<void> TextCursor::number(Number* out) {
  const std::size_t start = pos_;
  if (byte() == '-') ++pos_;
  if (at_end()) return std::unexpected(error_here(std::string(kEofValue)));
  // A zero must stand alone before the fraction or exponent: 0.5 and 0e1 go on, while 01 fails at
  // the 1.
  if (byte() == '0') {
    ++pos_;
    if (!at_end() && is_digit(byte())) return std::unexpected(error_at_next("invalid number"));
  } else {
    TRY(digits());
  }
  if (!at_end() && byte() == '.') {
    ++pos_;
    TRY(digits());
  }
  if (!at_end() && (byte() == 'e' || byte() == 'E')) {
    ++pos_;
    if (!at_end() && (byte() == '+' || byte() == '-')) ++pos_;
    TRY(digits());
  }
  // A caller that skips the number gets the grammar check alone; the range is judged only when a
  // value is wanted.
  if (out == nullptr) return {};
  const auto number = number_from_text(text_.substr(start, pos_ - start));
  if (!number) return std::unexpected(error_here("number out of range"));
  *out = *number;
  return {};
}

// Stops right after the word without looking further. In nullx the x is left for whichever call
// comes next.
Result<void> TextCursor::literal(std::string_view word) {
  for (char expected : word) {
    if (at_end()) return std::unexpected(error_here(std::string(kEofValue)));
    if (text_[pos_] != expected) return std::unexpected(error_at_next("invalid literal"));
    ++pos_;
  }
  return {};
}

Result<bool> TextCursor::array_continues(bool first) {
  const auto next = next_byte();
  if (!next) return std::unexpected(error_here(std::string(kEofList)));
  if (*next == ']') {
    ++pos_;
    return false;
  }
  // Before the first element no comma is due. Whatever stands here is left to the value reader, so
  // [, fails there and not as a missing separator.
  if (first) return true;
  if (*next != ',') return std::unexpected(error_at_next("expected `,` or `]`"));
  ++pos_;
  // If the text ends after the comma, the empty optional is unequal to the bracket and the result
  // is true; reading the next value then reports the end.
  if (next_byte() == ']') return std::unexpected(error_at_next("trailing comma"));
  return true;
}

Result<bool> TextCursor::object_continues(bool first) {
  auto next = next_byte();
  if (!next) return std::unexpected(error_here(std::string(kEofObject)));
  if (*next == '}') {
    ++pos_;
    return false;
  }
  if (!first) {
    if (*next != ',') return std::unexpected(error_at_next("expected `,` or `}`"));
    ++pos_;
    next = next_byte();
    // After a comma the end of the text is reported as a missing value, unlike the end before it,
    // which counts as an unfinished object.
    if (!next) return std::unexpected(error_here(std::string(kEofValue)));
    if (*next == '}') return std::unexpected(error_at_next("trailing comma"));
  }
  if (*next != '"') return std::unexpected(error_at_next("key must be a string"));
  return true;
}

Result<void> TextCursor::colon() {
  const auto next = next_byte();
  if (!next) return std::unexpected(error_here(std::string(kEofObject)));
  if (*next != ':') return std::unexpected(error_at_next("expected `:`"));
  ++pos_;
  return {};
}

ReadError TextCursor::error_here(std::string message) const { return error_at(pos_, std::move(message)); }

ReadError TextCursor::error_at_next(std::string message) const {
  // At the end there is no next byte to count, so the position is held to the text's size.
  return error_at(std::min(pos_ + 1, text_.size()), std::move(message));
}

// Lines are counted by line feeds; the column is the number of bytes consumed on the last line.
ReadError TextCursor::error_at(std::size_t consumed, std::string message) const {
  const std::string_view before = text_.substr(0, consumed);
  const std::size_t line = 1 + std::size_t(std::count(before.begin(), before.end(), '\n'));
  const std::size_t last_break = before.rfind('\n');
  const std::size_t column = last_break == std::string_view::npos ? consumed : consumed - last_break - 1;
  message += " at line " + std::to_string(line) + " column " + std::to_string(column);
  return ReadError{std::move(message)};
}

}  // namespace core::read::detail
