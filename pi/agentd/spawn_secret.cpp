#include "pi/agentd/spawn_secret.hpp"

#include <mutex>

#include "base/crypto/random_uuid.hpp"
#include "base/crypto/sha256.hpp"
#include "base/log.hpp"
#include "base/os_error.hpp"

namespace pi::agentd {

struct SpawnSecret::Slot {
  std::mutex mutex;
  std::optional<std::string> value;
  Persist persist;
};

namespace {

// Two version-4 UUIDs from the system's entropy, hashed: 64 lowercase hex characters.
std::expected<std::string, std::string> make_secret() {
  std::string uuids;
  for (int uuid = 0; uuid < 2; ++uuid) {
    const auto random = base::crypto::random_uuid_v4();
    if (!random) return std::unexpected("no entropy for the agentd spawn secret: " + base::os_error_text(random.error()));
    uuids.append(random->begin(), random->end());
  }
  return base::crypto::sha256_hex(uuids);
}

}  // namespace

SpawnSecret::SpawnSecret() : slot_(std::make_shared<Slot>()) {}

SpawnSecret::SpawnSecret(std::optional<std::string> initial, Persist persist) : SpawnSecret() {
  slot_->value = std::move(initial);
  slot_->persist = std::move(persist);
}

std::optional<std::string> SpawnSecret::current() const {
  std::lock_guard lock(slot_->mutex);
  return slot_->value;
}

std::expected<std::string, std::string> SpawnSecret::get_or_create() const {
  // Made and persisted under the lock: two callers at once must not launch a daemon with one secret
  // while the other is the one kept.
  std::lock_guard lock(slot_->mutex);
  if (slot_->value) return *slot_->value;
  auto secret = make_secret();
  if (!secret) return secret;
  if (slot_->persist) {
    if (auto failure = slot_->persist(*secret)) base::log::get("pi")->warn("agentd spawn secret not persisted: {}", *failure);
  }
  slot_->value = *secret;
  return secret;
}

}  // namespace pi::agentd
