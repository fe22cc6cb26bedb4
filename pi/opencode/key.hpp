#pragma once
// OpenCode API keys: the form a key must have, and the key the OpenCode app keeps for a provider.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace pi::opencode {

inline constexpr std::size_t kKeyMaxBytes = 512;

// Checks the text as given, untrimmed: surrounding white space makes a key fail.
std::expected<void, std::string> validate_key(std::string_view key);

// The API key in the OpenCode app's opencode/auth.json under the user's data folder, for the
// provider or else for "opencode". The file is the app's: it is only read, and any problem with it
// reads as no key.
std::optional<std::string> app_key(std::string_view provider);

}  // namespace pi::opencode
