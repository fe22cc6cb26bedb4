#pragma once
// The helper's one answer on standard output, an object with exactly one member: {"Ok":null},
// {"Ok":"<text>"} or {"Err":"<message>"}.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace mac::keychain {

// What an exchange comes to: success, with the item's text for a read that found it, or a message.
using Answer = std::expected<std::optional<std::string>, std::string>;

// Compact, no line end.
std::string encode(const Answer& answer);

// White space around the object is allowed; any other form (another member, a number, more members,
// trailing text) gives nothing.
std::optional<Answer> decode_answer(std::string_view text);

}  // namespace mac::keychain
