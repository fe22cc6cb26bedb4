/*
 * Works out which key and base URL a request uses. The environment is asked first, then the
 * command-line tool's sign-in file, and both routes normalise the URL through the same function.
 * Nothing is cached here, so each call sees the current environment and file.
 */
#include "relay/boat/credentials.hpp"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "base/env/home.hpp"
#include "base/fs/read_file.hpp"
#include "base/json/parse.hpp"
#include "base/text/white_space.hpp"

namespace relay::boat {

namespace {

constexpr std::string_view kApiPath = "/api/v1";

// The view points into the process environment, so it must be copied before that variable is
// changed.
std::optional<std::string_view> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

// BOAT_API_KEY, trimmed; none when unset or blank.
std::optional<std::string_view> environment_key() {
  const auto key = variable("BOAT_API_KEY");
  if (!key) return std::nullopt;
  const auto trimmed = base::text::trim_white_space(*key);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// An unreadable file, a body that is not a JSON object, and a missing, empty or non-text token all
// give none, so the caller reports them alike as not signed in.
std::optional<BoatCredentials> from_cli_config(const std::filesystem::path& path, std::string_view default_base) {
  auto bytes = base::fs::read_file(path);
  if (!bytes) return std::nullopt;
  const auto config = base::json::parse(*bytes).value_or(nullptr);
  if (!config.is_object()) return std::nullopt;
  const auto token = config.find("token");
  if (token == config.end() || !token->is_string() || token->get_ref<const std::string&>().empty()) return std::nullopt;
  const auto url = config.find("api_url");
  const std::string base = url != config.end() && url->is_string() ? url->get<std::string>() : std::string(default_base);
  return BoatCredentials{api_base(base), token->get<std::string>()};
}

}  // namespace

std::optional<std::filesystem::path> cli_config_path() {
  const auto home = base::env::home_directory();
  if (!home) return std::nullopt;
  return *home / "Library/Application Support/zazid/boat/config.json";
}

std::string api_base(std::string_view url) {
  std::string_view base = base::text::trim_white_space(url);
  while (base.ends_with('/')) base.remove_suffix(1);
  if (base.ends_with(kApiPath)) return std::string(base);
  return std::string(base) + std::string(kApiPath);
}

std::expected<BoatCredentials, BoatError> resolve_credentials(const std::optional<std::filesystem::path>& cli_config,
                                                                std::string_view default_base) {
  if (const auto key = environment_key()) {
    // BOAT_API_URL counts only together with BOAT_API_KEY; a key from the sign-in file goes with
    // that file's own api_url or the default.
    const auto url = variable("BOAT_API_URL");
    return BoatCredentials{api_base(url ? *url : default_base), std::string(*key)};
  }
  if (cli_config) {
    if (auto found = from_cli_config(*cli_config, default_base)) return std::move(*found);
  }
  return std::unexpected(BoatError::service(std::string(kNotSignedInText)));
}

std::optional<std::string> credential_source(const std::optional<std::filesystem::path>& cli_config,
                                             std::string_view default_base) {
  if (environment_key()) return "BOAT_API_KEY";
  // The environment key was ruled out above, so success here can only come from the sign-in file,
  // unless the environment changes in between.
  if (resolve_credentials(cli_config, default_base)) return "boat login";
  return std::nullopt;
}

}  // namespace relay::boat
