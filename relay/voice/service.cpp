#include "relay/voice/service.hpp"

#include <utility>

namespace relay::voice {

VoiceService VoiceService::open(std::filesystem::path support, store::SharedSecretStore secrets,
                                std::optional<std::filesystem::path> cli_config) {
  return VoiceService(std::move(support), std::move(secrets), std::move(cli_config));
}

VoiceService::VoiceService(std::filesystem::path support, store::SharedSecretStore secrets,
                           std::optional<std::filesystem::path> cli_config)
    : support_(std::move(support)), secrets_(std::move(secrets)), cli_config_(std::move(cli_config)) {}

}  // namespace relay::voice
