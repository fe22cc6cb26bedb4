#pragma once
// Control characters are the C0 set U+0000–U+001F and U+007F–U+009F (DEL and the C1 set): no name,
// title or path the system shows or passes on may hold them.
#include <string_view>

namespace base::text {

constexpr bool is_control(char32_t scalar) { return scalar <= 0x1F || (scalar >= 0x7F && scalar <= 0x9F); }

// Whether any scalar value of the text (invalid UTF-8 pieces read as U+FFFD) is a control character.
bool has_control_character(std::string_view text);

}  // namespace base::text
