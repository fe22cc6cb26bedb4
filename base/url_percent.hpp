#pragma once
// Percent-encoding of URL parts: each part has its own set of bytes that must be written as %XX.
#include <string>
#include <string_view>

namespace base::url {

enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

// Appends the byte to `out`, as %XX (uppercase hex) when the set holds it. Bytes of multi-byte UTF-8
// sequences are in every set.
void append_encoded(std::string& out, unsigned char byte, EncodeSet set);

// The text as one path segment, whatever it holds: every byte but the letters, digits, "-", "_" and
// "~" as %XX. The dot is encoded too, so that no segment reads as "." or ".." and is resolved away.
std::string encode_path_segment(std::string_view text);

// The text as one query value or other component: every byte but the unreserved characters (letters,
// digits, "-", ".", "_", "~") as %XX.
std::string encode_component(std::string_view text);

// Turns every % followed by two hex digits into its byte; any other % stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace base::url
