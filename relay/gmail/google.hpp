#pragma once
// What only Google defines: the shape of its OAuth client IDs and the Gmail scope identifiers. The
// addresses Google is reached at are settings (see settings.hpp).
#include <array>
#include <string>
#include <string_view>

namespace relay::gmail {

// Every Google OAuth client ID ends with this, a full stop and Google's user-content host.
inline constexpr std::string_view kClientIdSuffix = ".apps.googleusercontent.com";

// Read-only, compose and modify, in the order they are asked for.
inline constexpr std::array<std::string_view, 3> kScopes = {
    "https://www.googleapis.com/auth/gmail.readonly",
    "https://www.googleapis.com/auth/gmail.compose",
    "https://www.googleapis.com/auth/gmail.modify",
};

// The three scopes joined by single spaces, as an OAuth "scope" value.
inline std::string scope_text() {
  std::string text;
  for (const auto scope : kScopes) text.append(text.empty() ? "" : " ").append(scope);
  return text;
}

// The version the connector gives MCP clients.
inline constexpr std::string_view kVersion = "0.8.57";

}  // namespace relay::gmail
