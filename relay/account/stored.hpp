#pragma once
// The signed-in account as the secret-store item "pelorin-account" keeps it: the e-mail, the
// service's session token, the three derived keys as hex and this Mac's account seed.
#include <optional>
#include <string>
#include <string_view>

#include "core/read.hpp"
#include "relay/account/keys.hpp"

namespace relay::account {

inline constexpr std::string_view kStoredItem = "pelorin-account";

struct Stored {
  std::string email;
  std::string session;
  std::string auth;
  std::string machines;  // 64 hex digits
  std::string pairing;   // 64 hex digits
  std::string seed;      // 64 hex digits, new at every sign-in
  bool operator==(const Stored&) const = default;

  // Nothing when either stored key does not stand for exactly 32 bytes.
  std::optional<keys::AccountKeys> keys() const;
};

// Compact JSON, members in declared order.
std::string stored_json(const Stored& stored);
std::optional<Stored> read_stored(std::string_view text);

}  // namespace relay::account

namespace core::read {

template <>
struct RecordTraits<relay::account::Stored> {
  using R = relay::account::Stored;
  static constexpr std::string_view name = "Stored";
  static constexpr auto members = std::tuple{
      required("email", &R::email),       required("session", &R::session), required("auth", &R::auth),
      required("machines", &R::machines), required("pairing", &R::pairing), required("seed", &R::seed),
  };
};

}  // namespace core::read
