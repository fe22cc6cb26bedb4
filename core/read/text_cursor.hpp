#pragma once
// The byte-level half of reading JSON text: white space, the tokens of scalars, the punctuation
// between members and elements, and the position of an error. The structure (which container is
// open, which member comes next) belongs to the text input built on top of it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/read/input.hpp"

namespace core::read::detail {

class TextCursor {
 public:
  explicit TextCursor(std::string_view text) : text_(text) {}

  // Skips white space and gives the next byte without consuming it; nothing at the end of the text.
  std::optional<char> next_byte();
  void advance() { ++pos_; }

  // Each starts at the value's first byte. A null `out` checks the token and keeps nothing.
  Result<void> string(std::string* out);
  Result<void> number(Number* out);
  Result<void> literal(std::string_view word);

  // After '[' (`first`) or after an element: true when another element follows, false once the
  // closing bracket has been consumed.
  Result<bool> array_continues(bool first);
  // After '{' (`first`) or after a member's value: true when a key follows (the cursor is at its
  // quote), false once the closing brace has been consumed.
  Result<bool> object_continues(bool first);
  // After a key: consumes the colon.
  Result<void> colon();

  // An error where reading stopped: the position counts every byte consumed so far.
  ReadError error_here(std::string message) const;
  // An error about the next byte: the position counts that byte too.
  ReadError error_at_next(std::string message) const;

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  unsigned char byte() const { return static_cast<unsigned char>(text_[pos_]); }
  Result<void> escape(std::string* out);
  Result<char32_t> hex4();
  Result<void> digits();  // one or more
  ReadError error_at(std::size_t consumed, std::string message) const;

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace core::read::detail
