#include <utility>

#include "base/log.hpp"
#include "relay/state/relay_state.hpp"
#include "store/files.hpp"

namespace relay::state {

std::string RelayState::token() { return *relay_token.read(); }

std::expected<void, std::string> RelayState::set_token(std::string new_token) {
  const auto now = store::Clock::now();
  if (auto rotated = devices->rotate_local_with(new_token, now); !rotated) {
    return std::unexpected(rotated.error().message());
  }
  *relay_token.write() = std::move(new_token);
  // Every paired browser must pair again. The revocation holds in memory even when devices.json cannot
  // be written, so it is in force for this run; a restart would bring the browsers back.
  if (auto revoked = devices->revoke_kind("browser"); !revoked) {
    base::log::get("relay")->warn("browser devices are revoked for this run only: devices.json could not be written: {}",
                                  revoked.error().message());
  }
  tickets.clear();
  return {};
}

void RelayState::set_ready(bool is_ready, const std::string& error) {
  ready.exchange(is_ready);
  *last_error.lock() = error;
}

core::BootstrapInfo RelayState::bootstrap(bool include_token, std::vector<std::string> remote_urls) {
  core::BootstrapInfo info;
  if (include_token) info.token = token();
  info.port = config.port;
  info.local_url = "http://127.0.0.1:" + std::to_string(config.port);
  info.remote_urls = std::move(remote_urls);
  info.pi_path = store::files::path_text(pi_path);
  info.server_ready = ready.load();
  info.error = *last_error.lock();
  return info;
}

}  // namespace relay::state
