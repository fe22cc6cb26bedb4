#pragma once
// config.json in the support folder (the relay's port and the configured `pi` path) joined at start
// with the relay master key from the secret store.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "store/error.hpp"
#include "store/paths.hpp"
#include "store/secret_store.hpp"

namespace store {

struct AppConfig {
  std::uint16_t port = 43121;
  // In the file: where a former version kept the relay master key, read only to move it to the
  // secret store. In memory after loading: the relay master key.
  std::string token;
  std::string pi_path;  // empty: searched for
  bool operator==(const AppConfig&) const = default;
};

namespace config {

inline constexpr std::string_view kMasterKeyItem = "relay-master-key";

// Loads config.json (writing the default file when there is no usable one), moves a token found in it
// into the secret store, and answers the configuration with the relay master key as its token, making
// and storing a new key (24 random bytes as hex) when there is none.
std::expected<AppConfig, StoreError> load_config_with_secrets(const SupportPaths& paths, SecretStore& secrets);

// Writes the record to `path` in place, creating its folder first.
std::expected<void, StoreError> write_config_at(const std::filesystem::path& path, const AppConfig& config);

// The file's text: "port", then "token" and "piPath" when not empty, indented by two spaces.
std::string config_text(const AppConfig& config);

}  // namespace config
}  // namespace store
