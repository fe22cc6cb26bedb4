#pragma once
// Where the user's sandbox-service key comes from: BOAT_API_KEY (with BOAT_API_URL), else the service's
// command-line tool's sign-in file. Both are read anew for every request, so a sign-in with the tool
// counts from the next request on; the key is never kept, logged or shown.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "relay/boat/error.hpp"

namespace relay::boat {

struct BoatCredentials {
  std::string base_url;  // always ends in "/api/v1"
  std::string api_key;
};

inline constexpr std::string_view kNotSignedInText = "Boat is not signed in: set BOAT_API_KEY or run `boat login`";

// The command-line tool's sign-in file under the home folder; none without a home folder.
std::optional<std::filesystem::path> cli_config_path();

// The URL trimmed, without trailing "/", ending in "/api/v1" (added when missing).
std::string api_base(std::string_view url);

// Fails with kNotSignedInText.
std::expected<BoatCredentials, BoatError> resolve_credentials(const std::optional<std::filesystem::path>& cli_config,
                                                                std::string_view default_base);

// "BOAT_API_KEY", "boat login", or none: what the connections panel shows.
std::optional<std::string> credential_source(const std::optional<std::filesystem::path>& cli_config,
                                             std::string_view default_base);

}  // namespace relay::boat
