#include "relay/state/capabilities.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "base/crypto/random.hpp"
#include "base/crypto/same_secret.hpp"
#include "base/text/base64.hpp"
#include "base/text/uuid.hpp"

namespace relay::state {
namespace {

// An empty stored secret, one not yet made or already revoked, matches nothing.
bool matches(const std::string& stored, const std::string& presented) {
  return !stored.empty() && base::crypto::same_secret(stored, presented);
}

base::text::Uuid random_uuid_bytes() {
  auto bytes = base::crypto::random_bytes(16);
  if (!bytes) {
    // A chat without a capability could not be reached by its agent, nor one with a guessable one safely.
    std::fprintf(stderr, "fatal error: could not retrieve random bytes for uuid: %s\n", bytes.error().message().c_str());
    std::fflush(stderr);
    std::abort();
  }
  base::text::Uuid uuid{};
  std::copy(bytes->begin(), bytes->end(), uuid.begin());
  return base::text::as_uuid_v4(uuid);
}

// Two random version 4 UUIDs, one after the other, in URL-safe base64 without padding: 43 characters.
std::string new_capability() {
  std::array<std::uint8_t, 32> bytes{};
  const auto first = random_uuid_bytes();
  const auto second = random_uuid_bytes();
  std::copy(first.begin(), first.end(), bytes.begin());
  std::copy(second.begin(), second.end(), bytes.begin() + 16);
  return base::base64::encode_url(bytes);
}

}  // namespace

std::string Capabilities::mint(const std::string& session_id) {
  auto capability = new_capability();
  held_.write()->insert_or_assign(session_id, capability);
  return capability;
}

std::string Capabilities::capability_for(const std::string& session_id) {
  {
    const auto held = held_.read();
    if (const auto found = held->find(session_id); found != held->end()) return found->second;
  }
  return mint(session_id);
}

bool Capabilities::has(const std::string& session_id) { return held_.read()->contains(session_id); }

std::optional<std::string> Capabilities::rebind(const std::string& old_id, const std::string& new_id) {
  const auto held = held_.write();
  const auto found = held->find(old_id);
  if (found == held->end()) return std::nullopt;
  auto capability = std::move(found->second);
  held->erase(found);
  held->insert_or_assign(new_id, capability);
  return capability;
}

void Capabilities::revoke(const std::string& session_id) { held_.write()->erase(session_id); }

std::optional<std::string> Capabilities::session_of(const std::string& capability) {
  if (capability.empty()) return std::nullopt;
  const auto held = held_.read();
  std::optional<std::string> match;
  // Every entry is visited, matching or not.
  for (const auto& [session_id, stored] : *held) {
    if (matches(stored, capability) && !match) match = session_id;
  }
  return match;
}

}  // namespace relay::state
