#pragma once
// The Unicode White_Space property: the 25 code points tab, line feed, vertical tab, form feed,
// carriage return, space, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F
// and U+3000.
#include <string_view>

namespace base::text {

bool is_white_space(char32_t scalar);

// The text without the white space at either end. Bytes that are not valid UTF-8 are not white
// space, so they stop the trimming.
std::string_view trim_white_space(std::string_view text);

// Whether any scalar of the text is white space; invalid bytes are not.
bool contains_white_space(std::string_view text);

}  // namespace base::text
