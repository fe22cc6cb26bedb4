#pragma once
// Where the account learns the URL at which the other Macs of the account reach this Mac's relay.
#include <cstdint>
#include <filesystem>

#include "relay/account/account.hpp"
#include "relay/remote_access/network_urls.hpp"

namespace relay::peer {

// Each call reads the LAN setting from the support folder anew and answers the first of the relay's
// network URLs for the port (Tailscale first; private LAN addresses only while LAN access is
// allowed), or none.
account::AddressSource address_source(std::filesystem::path support, std::uint16_t port,
                                      remote_access::InterfaceSource interfaces);

}  // namespace relay::peer
