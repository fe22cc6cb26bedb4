/*
 * Loads the application's configuration from config.json, keeping its access key in the secret
 * store rather than in the file. A usable file supplies the port and Pi path, and the key is added
 * in memory; a key found in the file is first moved to the secret store. Without a usable file, a
 * default one is written. Both paths hand back a configuration with the key filled in.
 */
#include "store/config.hpp"

#include <cerrno>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "base/crypto/random.hpp"
#include "base/fs/read_file.hpp"
#include "base/json/write.hpp"
#include "base/log.hpp"
#include "base/try.hpp"
#include "core/read.hpp"
#include "store/atomic.hpp"
#include "store/damaged.hpp"
#include "store/files.hpp"

// config_text leaves out an empty token or piPath, so those two are defaulted here, while the
// port, which it writes in every case, is required.
template <>
struct core::read::RecordTraits<store::AppConfig> {
  using R = store::AppConfig;
  static constexpr std::string_view name = "AppConfig";
  static constexpr auto members = std::tuple{
      required("port", &R::port),
      defaulted("token", &R::token),
      defaulted("piPath", &R::pi_path),
  };
};

namespace store::config {
namespace {

constexpr std::size_t kMasterKeyBytes = 24;

bool is_folder(const std::filesystem::path& path) {
  // stat follows links, so a link to a folder counts as one; any failure reads as no folder.
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The key in the secret store when there is a non-empty one, else a new one, stored.
std::expected<std::string, StoreError> master_key(SecretStore& secrets) {
  // A failed read is returned, not taken for a missing key, or a new key would replace one that is
  // merely out of reach.
  auto stored = TRY(secrets.get(kMasterKeyItem));
  if (stored && !stored->empty()) return std::move(*stored);
  auto made = base::crypto::random_hex(kMasterKeyBytes);
  if (!made) return std::unexpected(StoreError::AccessKey{made.error().message()});
  // Stored before it is handed out, so a key that can't be kept is never used.
  TRY(secrets.set(kMasterKeyItem, *made));
  return std::move(*made);
}

// A file that is there but does not hold a configuration is kept aside before the default replaces it,
// so a port or Pi path in it is not lost for good.
void keep_damaged(const std::filesystem::path& file) {
  auto aside = damaged::set_aside(file, std::chrono::system_clock::now());
  const auto log = base::log::get("store");
  if (aside) {
    log->warn("config.json could not be read; kept it as {} and wrote the default configuration",
              files::path_text(*aside));
  } else {
    log->warn("config.json could not be read and could not be kept aside: {}", aside.error().message());
  }
}

}  // namespace

std::string config_text(const AppConfig& config) {
  nlohmann::ordered_json file;
  file["port"] = config.port;
  if (!config.token.empty()) file["token"] = config.token;
  if (!config.pi_path.empty()) file["piPath"] = config.pi_path;
  return base::json::dump_indented(file);
}

std::expected<void, StoreError> write_config_at(const std::filesystem::path& path, const AppConfig& config) {
  const std::string text = config_text(config);
  const auto folder = path.parent_path();
  if (!folder.empty()) {
    if (auto made = files::create_private_directories(folder); !made) {
      return std::unexpected(StoreError::io("create config directory", folder, made.error()));
    }
  }
  return atomic::write_in_place(path, text, "write config");
}

std::expected<AppConfig, StoreError> load_config_with_secrets(const SupportPaths& paths, SecretStore& secrets) {
  if (is_folder(paths.legacy)) TRY(paths.migrate_legacy());
  const auto path = paths.support / "config.json";
  const auto bytes = base::fs::read_file(path);
  if (bytes) {
    auto config = core::read::from_text<AppConfig>(*bytes);
    // Port 0 is treated like a file that can't be parsed: it leads to the default configuration.
    if (config && config->port != 0) {
      if (!config->token.empty()) {
        // The key is stored before the file is rewritten without it; if the rewrite fails, the
        // file still has it and the next load tries again. It replaces any key already stored. The
        // configuration returned still carries the token.
        TRY(secrets.set(kMasterKeyItem, config->token));
        TRY(write_config_at(path, {.port = config->port, .token = {}, .pi_path = config->pi_path}));
        return *config;
      }
      config->token = TRY(master_key(secrets));
      return *config;
    }
  }
  // Fetched before the folder or file is touched, so a failing secret store leaves an unusable
  // config.json as it was.
  const std::string key = TRY(master_key(secrets));
  if (auto made = files::create_private_directories(paths.support); !made) {
    return std::unexpected(StoreError::io("create config directory", paths.support, made.error()));
  }
  TRY(atomic::ensure_directory(paths.support));
  // Has to come before the write below, which replaces the contents. An empty file has nothing
  // worth keeping.
  if (bytes && !bytes->empty()) keep_damaged(path);
  TRY(atomic::write_in_place(path, config_text(AppConfig{}), "write config"));
  AppConfig fresh;
  // Set after the default was written, so the key reaches the caller but not the file.
  fresh.token = key;
  return fresh;
}

}  // namespace store::config
