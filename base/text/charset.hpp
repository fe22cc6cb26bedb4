#pragma once
// Text in a character set named by a protocol (the charset parameter of a Content-Type) turned into
// UTF-8, with the converters of the C library.
#include <string>
#include <string_view>

namespace base::text {

// The charset parameter of a Content-Type value ("text/html; charset=ISO-8859-1" gives ISO-8859-1),
// without quotes; empty when there is none.
std::string charset_of(std::string_view content_type);

// The bytes decoded from `charset` into UTF-8, each undecodable piece as U+FFFD. An empty or unknown
// name, or any spelling of UTF-8, reads the bytes as UTF-8 (lossily).
std::string decode_charset(std::string_view bytes, std::string_view charset);

}  // namespace base::text
