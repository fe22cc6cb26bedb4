#pragma once
// The JSON strings that both sides of the Keychain exchange write by hand: quote, backslash and the
// controls escaped, every other byte (the slash, 0x7F, the bytes of UTF-8 characters) as it is.
#include <string>
#include <string_view>

namespace mac::keychain {

// The text between double quotes, escaped as above.
std::string json_string(std::string_view text);

}  // namespace mac::keychain
