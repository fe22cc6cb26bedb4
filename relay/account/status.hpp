#pragma once
// The account status the desktop application shows.
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "core/read.hpp"

namespace relay::account {

struct AccountStatus {
  bool signed_in = false;
  std::string email;
  std::string last_sync;
  std::string error;
  std::uint64_t machines = 0;
  std::uint64_t removed = 0;  // account Macs the user took out of the group
  bool operator==(const AccountStatus&) const = default;
};

// Compact, members in declared order, empty texts left out.
std::string status_json(const AccountStatus& status);

}  // namespace relay::account

// As the desktop reads it from the coding service: every member may be absent and keeps its default.
template <>
struct core::read::RecordTraits<relay::account::AccountStatus> {
  using R = relay::account::AccountStatus;
  static constexpr std::string_view name = "AccountStatus";
  static constexpr auto members = std::tuple{
      defaulted("signedIn", &R::signed_in), defaulted("email", &R::email),     defaulted("lastSync", &R::last_sync),
      defaulted("error", &R::error),        defaulted("machines", &R::machines), defaulted("removed", &R::removed),
  };
};
