#pragma once
// UTF-8 as the system's texts use it: well-formed sequences only (no overlong forms, no surrogates,
// nothing above U+10FFFF). Where a text may hold other bytes, it is decoded lossily: each invalid
// piece becomes one U+FFFD, a piece being the longest start of a sequence that could still have
// been valid (or one byte), so a cut-off character costs one replacement and not one per byte.
#include <cstddef>
#include <string>
#include <string_view>

namespace base::text {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// Length (1 to 4) of the well-formed sequence that starts at `text[pos]`, or 0 when none does.
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos);

bool is_valid_utf8(std::string_view text);

// Decodes the scalar value at `pos` and moves `pos` past it; an invalid piece gives U+FFFD.
// `pos` must be before the end of `text`.
char32_t decode_next(std::string_view text, std::size_t& pos);

// The text with every invalid piece replaced by U+FFFD; valid text comes back unchanged.
std::string decode_utf8_lossy(std::string_view text);

// Number of Unicode scalar values, counting each invalid piece as one.
std::size_t count_scalars(std::string_view text);

// The text up to the end of its first `count` scalar values (all of it when it has fewer), counting
// each invalid piece as one.
std::string_view first_scalars(std::string_view text, std::size_t count);

// Appends the UTF-8 form of a scalar value (a surrogate or a value above U+10FFFF appends U+FFFD).
void append_utf8(std::string& out, char32_t scalar);

// Calls `visit(char32_t)` for each scalar value in order, invalid pieces as U+FFFD.
template <class Visit>
void for_each_scalar(std::string_view text, Visit&& visit) {
  for (std::size_t pos = 0; pos < text.size();) visit(decode_next(text, pos));
}

}  // namespace base::text
