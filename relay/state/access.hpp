#pragma once
// Who may use the relay and how it is reached: the relay token (the master key) and the paired devices
// checked beside it, the one-time tickets and device cookies, the capabilities of the chats' agents, LAN
// admission, the machine group and this machine's interface addresses; and whether the relay serves yet. Secrets are
// compared in constant time and never logged.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "relay/auth/tickets.hpp"
#include "relay/remote_access/network_urls.hpp"
#include "relay/state/locked.hpp"

namespace base::async {
class AsyncMutex;
}
namespace store {
class DeviceStore;
class GroupStore;
}  // namespace store
namespace relay {
class RemoteAccess;
}

namespace relay::state {

class Capabilities;

class Access {
 public:
  Access(std::string token, std::shared_ptr<store::DeviceStore> devices, std::shared_ptr<RemoteAccess> remote_access,
         std::shared_ptr<store::GroupStore> group, remote_access::InterfaceSource interfaces,
         auth::CookieLimits cookie_limits = {});
  Access(const Access&) = delete;
  Access& operator=(const Access&) = delete;

  std::string token();
  // Fails with the device store's error text when the local key cannot be rotated; nothing changes then.
  // Otherwise every paired browser and every ticket and cookie is revoked.
  std::expected<void, std::string> set_token(std::string token);
  // The relay token, or the token of a paired device.
  bool credential_valid(const std::string& credential);

  void set_ready(bool ready, const std::string& error);
  bool ready() const;
  std::string last_error();

  // The port the relay's listener is bound to, once the server has said so; until then `configured`.
  std::uint16_t port(std::uint16_t configured) const;
  void set_bound_port(std::uint16_t port);

  auth::TicketStore tickets;
  const std::shared_ptr<store::DeviceStore> devices;
  const std::shared_ptr<Capabilities> capabilities;  // capabilities.hpp
  const std::shared_ptr<RemoteAccess> remote_access;
  const std::shared_ptr<store::GroupStore> group;  // none: no machine group
  // This machine's interface addresses, for the URLs at which other devices reach the relay.
  const remote_access::InterfaceSource interfaces;
  // Held for a whole run of the peer-key push: two runs at once could send one peer a key whose
  // digest the other run then records.
  const std::shared_ptr<base::async::AsyncMutex> key_push;

 private:
  SharedLocked<std::string> token_{"relay token"};
  std::atomic<bool> ready_{false};
  std::atomic<std::uint16_t> bound_port_{0};
  Locked<std::string> last_error_{"last error"};
};

}  // namespace relay::state
