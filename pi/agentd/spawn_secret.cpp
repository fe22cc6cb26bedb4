#include "pi/agentd/spawn_secret.hpp"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <stdexcept>

#include "pi/agentd/digest.hpp"

namespace pi::agentd {

struct SpawnSecret::Slot {
  std::mutex mutex;
  std::optional<std::string> value;
  Persist persist;
};

namespace {

// Two version-4 UUIDs from the system's entropy, hashed: 64 lowercase hex characters.
std::string make_secret() {
  std::array<std::uint8_t, 32> bytes{};
  if (::getentropy(bytes.data(), bytes.size()) != 0) throw std::runtime_error("no entropy for the spawn secret");
  for (std::size_t uuid = 0; uuid < 2; ++uuid) {
    bytes[uuid * 16 + 6] = static_cast<std::uint8_t>((bytes[uuid * 16 + 6] & 0x0F) | 0x40);
    bytes[uuid * 16 + 8] = static_cast<std::uint8_t>((bytes[uuid * 16 + 8] & 0x3F) | 0x80);
  }
  return sha256_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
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

std::string SpawnSecret::get_or_create() const {
  if (auto held = current()) return *held;
  std::string secret = make_secret();
  if (slot_->persist) {
    if (auto failure = slot_->persist(secret)) spdlog::warn("agentd spawn secret not persisted: {}", *failure);
  }
  std::lock_guard lock(slot_->mutex);
  slot_->value = secret;
  return secret;
}

}  // namespace pi::agentd
