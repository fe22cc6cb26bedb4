/*
 * Turns an e-mail and password into the account's keys, then uses those keys on machine records.
 * The path is derive, then seal and open with the machines key, and device_key with the pairing
 * key; no state is kept between calls. Each use mixes in its own label, so one master secret
 * yields unrelated results. A sealed record travels as base64url text of nonce, ciphertext and
 * tag, and open undoes exactly what seal builds.
 */
#include "relay/account/keys.hpp"

#include <algorithm>
#include <cstring>

#include "base/crypto/aead.hpp"
#include "base/crypto/kdf.hpp"
#include "base/crypto/random.hpp"
#include "base/crypto/sha256.hpp"
#include "base/json/object_writer.hpp"
#include "base/text/base64.hpp"
#include "base/text/hex.hpp"
#include "base/text/lowercase.hpp"
#include "base/text/white_space.hpp"

namespace relay::account::keys {
namespace {

// The labels feed the salt, the key derivation and the sealing, so an edit would change the
// results. This stops the build when a label's length changes; an edit that keeps the length still
// compiles.
static_assert(kSaltLabel.size() == 19 && kAuthLabel.size() == 23 && kMachinesLabel.size() == 27 &&
              kPairingLabel.size() == 26 && kDeviceLabel.size() == 25 && kRecordLabel.size() == 19);

constexpr std::string_view kNoRandom = "could not read random bytes";
constexpr std::size_t kSeedDigits = 64;

std::string_view text(const Key& key) { return {reinterpret_cast<const char*>(key.data()), key.size()}; }

// Needs at least 32 bytes, since copy_n does not check the source; the callers ask HKDF for
// exactly 32.
Key to_key(const std::vector<std::uint8_t>& bytes) {
  Key key{};
  std::copy_n(bytes.begin(), key.size(), key.begin());
  return key;
}

// Binds a sealed text to its id: seal and open must build the same string or authentication fails.
std::string associated_data(std::string_view id) { return std::string(kRecordLabel) + std::string(id); }

// Upper case is refused although it decodes to the same bytes, because pairing_mark hashes the
// seed as text.
bool lowercase_hex_seed(std::string_view seed) {
  return seed.size() == kSeedDigits &&
         std::all_of(seed.begin(), seed.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A seed that is not hexadecimal adds nothing to the salt rather than failing the key.
std::string seed_bytes(std::string_view seed) { return base::hex::decode(seed).value_or(""); }

}  // namespace

AccountKeys derive(std::string_view email, std::string_view password) {
  const std::string normalised = base::text::lowercase(base::text::trim_white_space(email));
  const auto master =
      base::crypto::pbkdf2_sha256(password, std::string(kSaltLabel) + normalised, kPasswordIterations, 32);
  const std::string_view master_text(reinterpret_cast<const char*>(master.data()), master.size());
  AccountKeys keys;
  // The three keys share the master secret and differ only by label, so the credential the service
  // receives does not reveal the other two.
  keys.auth = base::hex::encode(base::crypto::hkdf_sha256("", master_text, kAuthLabel, 32));
  keys.machines = to_key(base::crypto::hkdf_sha256("", master_text, kMachinesLabel, 32));
  keys.pairing = to_key(base::crypto::hkdf_sha256("", master_text, kPairingLabel, 32));
  return keys;
}

std::string record_json(const MachineRecord& record) {
  base::json::ObjectWriter out;
  out.unsigned_integer("v", record.v)
      .string("id", record.id)
      .string("name", record.name)
      .string("url", record.url)
      .string("seed", record.seed)
      .integer("at", record.at);
  return std::move(out).finish();
}

std::expected<std::string, std::string> seal(const AccountKeys& keys, const MachineRecord& record) {
  // A fresh nonce for each call: repeating one under the same key would break the encryption, so
  // without random bytes nothing is sealed.
  const auto random = base::crypto::random_bytes(base::crypto::kChaChaNonceLength);
  if (!random) return std::unexpected(std::string(kNoRandom));
  base::crypto::ChaChaNonce nonce{};
  std::copy_n(random->begin(), nonce.size(), nonce.begin());
  const auto sealed =
      base::crypto::chacha20_poly1305_seal(keys.machines, nonce, associated_data(record.id), record_json(record));
  if (!sealed) {
    return std::unexpected(std::string(sealed.error() == base::crypto::SealError::setup
                                           ? "the account key is not usable"
                                           : "could not seal the machine record"));
  }
  // The nonce goes first and unencrypted, because open needs it before it can decrypt.
  std::string out(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  out += *sealed;
  return base::base64::encode_url(out);
}

std::optional<MachineRecord> open(const AccountKeys& keys, std::string_view listed_id, std::string_view sealed) {
  const auto decoded = base::base64::decode_url(sealed);
  // The first size test keeps the subtraction from wrapping below zero. With a 12-byte nonce and a
  // 16-byte tag, fewer than 28 bytes are refused.
  if (!decoded || decoded->size() <= base::crypto::kChaChaNonceLength ||
      decoded->size() - base::crypto::kChaChaNonceLength < base::crypto::kPoly1305TagLength) {
    return std::nullopt;
  }
  base::crypto::ChaChaNonce nonce{};
  std::memcpy(nonce.data(), decoded->data(), nonce.size());
  // Authenticating with the listed id makes a record that was filed under another id fail here.
  const auto plain = base::crypto::chacha20_poly1305_open(
      keys.machines, nonce, associated_data(listed_id), std::string_view(*decoded).substr(nonce.size()));
  if (!plain) return std::nullopt;
  auto record = core::read::from_text<MachineRecord>(*plain);
  if (!record || record->v != 1 || record->id != listed_id || !lowercase_hex_seed(record->seed)) return std::nullopt;
  return std::move(*record);
}

// Both the salt and the info follow the argument order, so both Macs must pass the pair in the
// same order to arrive at the same key.
std::string device_key(const AccountKeys& keys, const MachineRecord& a, const MachineRecord& b) {
  const std::string salt = seed_bytes(a.seed) + seed_bytes(b.seed);
  // Appended rather than joined with +: g++ 12's -Warray-bounds misreads the moved temporaries of an
  // optimised "a + b + c" as overrunning a short string's buffer.
  std::string info(kDeviceLabel);
  info.append(":").append(a.id).append(":").append(b.id);
  return base::hex::encode(base::crypto::hkdf_sha256(salt, text(keys.pairing), info, 32));
}

// The newlines keep neighbouring fields apart, so moving a character from the id to the address
// changes the hash.
std::string pairing_mark(const MachineRecord& own, const MachineRecord& peer) {
  return base::crypto::sha256_hex(own.seed + "\n" + peer.seed + "\n" + peer.id + "\n" + peer.url);
}

std::expected<std::string, std::string> new_seed() {
  auto seed = base::crypto::random_hex(32);
  if (!seed) return std::unexpected(std::string(kNoRandom));
  return std::move(*seed);
}

std::optional<Key> key_from_hex(std::string_view hex) {
  const auto bytes = base::hex::decode(hex);
  // The length is checked before memcpy, which would otherwise read past a short input.
  if (!bytes || bytes->size() != Key{}.size()) return std::nullopt;
  Key key{};
  std::memcpy(key.data(), bytes->data(), key.size());
  return key;
}

}  // namespace relay::account::keys
