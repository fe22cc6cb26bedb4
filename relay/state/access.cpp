/*
 * Checks a credential against the relay token first and the paired devices second, and replaces
 * that token in an order that leaves the old one in force on failure. The token, the ready flag,
 * the last error and the bound port are each guarded on their own, so reading one never waits for
 * another.
 */
#include "relay/state/access.hpp"

#include <utility>

#include "base/async/mutex.hpp"
#include "base/crypto/same_secret.hpp"
#include "base/log.hpp"
#include "relay/remote_access/setting.hpp"
#include "relay/state/capabilities.hpp"
#include "store/devices.hpp"

namespace relay::state {

Access::Access(std::string token, std::shared_ptr<store::DeviceStore> devices,
               std::shared_ptr<RemoteAccess> remote_access, std::shared_ptr<store::GroupStore> group,
               remote_access::InterfaceSource interfaces, auth::CookieLimits cookie_limits)
    : tickets(cookie_limits),
      devices(std::move(devices)),
      capabilities(std::make_shared<Capabilities>()),
      remote_access(std::move(remote_access)),
      group(std::move(group)),
      interfaces(std::move(interfaces)),
      key_push(std::make_shared<base::async::AsyncMutex>()),
      token_("relay token", std::move(token)) {}

// Gives a copy, so the read lock ends with this statement and a later set_token cannot change what
// the caller holds.
std::string Access::token() { return *token_.read(); }

std::expected<void, std::string> Access::set_token(std::string new_token) {
  const auto now = store::Clock::now();
  // The store comes first: when it fails, the return leaves token_ and the tickets untouched.
  // new_token is only moved from afterwards, since the store needs it here.
  if (auto rotated = devices->rotate_local_with(new_token, now); !rotated) {
    return std::unexpected(rotated.error().message());
  }
  *token_.write() = std::move(new_token);
  // Every paired browser must pair again. The revocation holds in memory even when devices.json cannot
  // be written, so it is in force for this run; a restart would bring the browsers back.
  if (auto revoked = devices->revoke_kind("browser"); !revoked) {
    base::log::get("relay")->warn(
        "browser devices are revoked for this run only: devices.json could not be written: {}",
        revoked.error().message());
  }
  // Reached even when the revocation could not be saved, so tickets and cookies from before the
  // change end either way.
  tickets.clear();
  return {};
}

bool Access::credential_valid(const std::string& credential) {
  // An empty token matches nothing.
  if (const auto held = token(); !held.empty() && base::crypto::same_secret(held, credential)) return true;
  return devices->authenticate(credential, store::Clock::now()).has_value();
}

void Access::set_ready(bool is_ready, const std::string& error) {
  ready_.exchange(is_ready);
  *last_error_.lock() = error;
}

bool Access::ready() const { return ready_.load(); }

std::string Access::last_error() { return *last_error_.lock(); }

std::uint16_t Access::port(std::uint16_t configured) const {
  // 0 means not bound yet: with 8080 configured the answer is 8080 until set_bound_port(49152),
  // then 49152. One load serves both the test and the answer, so they cannot disagree.
  const auto bound = bound_port_.load();
  return bound != 0 ? bound : configured;
}

void Access::set_bound_port(std::uint16_t port) { bound_port_.store(port); }

}  // namespace relay::state
