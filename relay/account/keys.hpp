#pragma once
// The account's cryptography. The user's e-mail and password give three keys: a credential, the one
// secret the account service sees; a key that seals the machine records the service stores for the
// account; and a key from which two Macs of the account derive the access keys they give each other
// without talking about it. Everything here is a pure function bar the random nonce and seed.
//
// The labels below are part of the scheme: every installation that shares accounts must use them
// unchanged, since the credential the service holds and every sealed record depend on them.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/read.hpp"

namespace relay::account::keys {

inline constexpr std::string_view kSaltLabel = "pelorin-account-v1:";
inline constexpr std::string_view kAuthLabel = "pelorin-account-v1-auth";
inline constexpr std::string_view kMachinesLabel = "pelorin-account-v1-machines";
inline constexpr std::string_view kPairingLabel = "pelorin-account-v1-pairing";
inline constexpr std::string_view kDeviceLabel = "pelorin-account-v1-device";
inline constexpr std::string_view kRecordLabel = "pelorin-machine-v1:";

inline constexpr unsigned kPasswordIterations = 600'000;

using Key = std::array<std::uint8_t, 32>;

struct AccountKeys {
  std::string auth;  // 64 lowercase hex digits, sent to the service as "credential"
  Key machines{};    // seals and opens machine records
  Key pairing{};     // device keys are derived from it
  bool operator==(const AccountKeys&) const = default;
};

// One Mac's entry in the account; the service only ever sees it sealed.
struct MachineRecord {
  std::uint8_t v = 1;
  std::string id;
  std::string name;
  std::string url;
  std::string seed;  // 64 lowercase hex digits, new at every sign-in
  std::int64_t at = 0;  // milliseconds since the Unix epoch
  bool operator==(const MachineRecord&) const = default;
};

// Slow on purpose (the password iterations): call it on the blocking pool.
AccountKeys derive(std::string_view email, std::string_view password);

// Compact JSON, members in declared order.
std::string record_json(const MachineRecord& record);

// base64url without padding of nonce, ciphertext and tag; or the reason it could not be sealed.
std::expected<std::string, std::string> seal(const AccountKeys& keys, const MachineRecord& record);

// The record listed under `listed_id`, or nothing for any reason at all: another account's key, a
// damaged text, another id, another version or a malformed seed are all simply unreadable.
std::optional<MachineRecord> open(const AccountKeys& keys, std::string_view listed_id, std::string_view sealed);

// The access key one Mac uses to reach the other: (a, b) and (b, a) differ.
std::string device_key(const AccountKeys& keys, const MachineRecord& a, const MachineRecord& b);

// What a pairing depends on: both seeds and the peer's id and address, not its name.
std::string pairing_mark(const MachineRecord& own, const MachineRecord& peer);

std::expected<std::string, std::string> new_seed();

// 64 hex digits of either case standing for exactly 32 bytes.
std::optional<Key> key_from_hex(std::string_view hex);

}  // namespace relay::account::keys

namespace core::read {

template <>
struct RecordTraits<relay::account::keys::MachineRecord> {
  using R = relay::account::keys::MachineRecord;
  static constexpr std::string_view name = "MachineRecord";
  static constexpr auto members = std::tuple{
      required("v", &R::v),       required("id", &R::id),     required("name", &R::name),
      required("url", &R::url),   required("seed", &R::seed), required("at", &R::at),
  };
};

}  // namespace core::read
