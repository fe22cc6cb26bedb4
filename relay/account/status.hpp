#pragma once
// The account status the desktop application shows.
#include <cstdint>
#include <string>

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
