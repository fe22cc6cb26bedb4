/*
 * Converts the stored account to and from JSON, and turns its hex keys back into the binary form
 * the key functions take.
 */
#include "relay/account/stored.hpp"

#include "base/json/object_writer.hpp"

namespace relay::account {

std::optional<keys::AccountKeys> Stored::keys() const {
  const auto machines_key = keys::key_from_hex(machines);
  const auto pairing_key = keys::key_from_hex(pairing);
  // One bad key rejects the whole set. The credential is passed on as it stands, since it is used
  // as text.
  if (!machines_key || !pairing_key) return std::nullopt;
  return keys::AccountKeys{auth, *machines_key, *pairing_key};
}

std::string stored_json(const Stored& stored) {
  base::json::ObjectWriter out;
  out.string("email", stored.email)
      .string("session", stored.session)
      .string("auth", stored.auth)
      .string("machines", stored.machines)
      .string("pairing", stored.pairing)
      .string("seed", stored.seed);
  return std::move(out).finish();
}

// Every member is required, so a text lacking one gives nothing rather than a partly filled
// account.
std::optional<Stored> read_stored(std::string_view text) {
  auto stored = core::read::from_text<Stored>(text);
  if (!stored) return std::nullopt;
  return std::move(*stored);
}

}  // namespace relay::account
