#pragma once
// Voice: dictation and spoken answers through the voice service, with its key from the secret store or
// the account command-line configuration.
#include <filesystem>
#include <optional>

#include "store/secret_store.hpp"

namespace relay::voice {

class VoiceService {
 public:
  // `support` holds voice.json; `secrets` may be absent; `cli_config` is the account command-line
  // configuration file, absent without a home folder. Cannot fail.
  static VoiceService open(std::filesystem::path support, store::SharedSecretStore secrets,
                           std::optional<std::filesystem::path> cli_config);

  const std::filesystem::path& support() const { return support_; }
  const std::optional<std::filesystem::path>& cli_config() const { return cli_config_; }

 private:
  VoiceService(std::filesystem::path support, store::SharedSecretStore secrets,
               std::optional<std::filesystem::path> cli_config);
  std::filesystem::path support_;
  store::SharedSecretStore secrets_;
  std::optional<std::filesystem::path> cli_config_;
};

}  // namespace relay::voice
