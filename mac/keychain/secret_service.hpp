#pragma once
// The desktop's Secret Service on the D-Bus session bus, through libsecret: items of the schema
// "io.pelorin.sh.relay-keys" with the attributes service (always that name) and account. A failure's
// status is the code of libsecret's error.
#include <string_view>

#include "mac/keychain/items.hpp"

namespace mac::keychain {

// Whether the bus at `address` has the Secret Service running or can start it.
bool secret_service_offered(std::string_view bus_address);

// Reaches the service on the process's session bus (DBUS_SESSION_BUS_ADDRESS).
class SecretServiceItems : public Items {
 public:
  std::expected<std::optional<std::string>, int> read(std::string_view account) override;
  std::expected<void, int> write(std::string_view account, std::string_view value) override;
  std::expected<void, int> remove(std::string_view account) override;
};

}  // namespace mac::keychain
