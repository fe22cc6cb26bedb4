/*
 * Replaces the master key in a fixed order: secret store, running relay, group. If the relay or
 * the group fails, `restore` puts the old key back in the places already changed; a failure before
 * that returns with nothing to undo. Peers are given their own keys before any of this, and the
 * list of those still pending is ignored, so an unreachable peer does not stop the rotation.
 */
#include "relay/peer/rotation.hpp"

#include <chrono>
#include <utility>

#include "base/crypto/random.hpp"
#include "base/log.hpp"
#include "relay/peer/key_push.hpp"
#include "relay/state/access.hpp"
#include "store/config.hpp"
#include "store/devices.hpp"

namespace relay::peer {
namespace {

constexpr std::size_t kMasterKeyBytes = 24;

// Puts the old key back where the new one was stored; failures can only be logged.
void restore(state::Access& access, store::SecretStore& secrets, const std::string& old_key, bool relay_changed) {
  const auto log = base::log::get("peer");
  // True only when set_token had succeeded, so the old key has to go back the same way; otherwise
  // the local device record alone is reset.
  if (relay_changed) {
    if (auto back = access.set_token(old_key); !back)
      log->error("the relay keeps the new master key: {}", back.error());
  } else {
    // A local record that could not be saved holds the new digest in memory all the same.
    (void)access.devices->rotate_local_with(old_key, std::chrono::system_clock::now());
  }
  // Needed on both paths, as the new key is in the secret store before either caller gets here.
  if (auto back = secrets.set(store::config::kMasterKeyItem, old_key); !back) {
    log->error("the secret store keeps a master key the relay refuses: {}", back.error().message());
  }
}

}  // namespace

boost::asio::awaitable<std::expected<std::string, ApiError>> rotate_token(state::Access& access,
                                                                          store::GroupStore& group,
                                                                          const PeerClient& peers, std::string own_id,
                                                                          store::SecretStore& secrets) {
  (void)co_await issue_keys(access, group, peers, std::move(own_id));

  auto key = base::crypto::random_hex(kMasterKeyBytes);
  if (!key) co_return std::unexpected(ApiError{500, key.error().message()});
  // Has to be read before set_token replaces it, as `restore` needs the old key. From here on
  // nothing is awaited, so the coroutine does not suspend with the key only partly replaced.
  const std::string old_key = access.token();
  if (auto stored = secrets.set(store::config::kMasterKeyItem, *key); !stored) {
    co_return std::unexpected(ApiError::from(stored.error()));
  }
  if (auto applied = access.set_token(*key); !applied) {
    restore(access, secrets, old_key, false);
    co_return std::unexpected(ApiError{500, applied.error()});
  }
  // The last step that can fail, which is why `restore` has nothing to put back in the group.
  if (auto saved = group.set_local_token(*key); !saved) {
    restore(access, secrets, old_key, true);
    co_return std::unexpected(ApiError::from(saved.error()));
  }
  co_return std::move(*key);
}

}  // namespace relay::peer
