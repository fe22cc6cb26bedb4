/*
 * Builds a callable that holds the support folder, port and interface source itself, so it can be
 * called after address_source has returned; the URL is worked out at each call, not here.
 */
#include "relay/peer/address_source.hpp"

#include <utility>

#include "relay/remote_access/setting.hpp"

namespace relay::peer {

account::AddressSource address_source(std::filesystem::path support, std::uint16_t port,
                                      remote_access::InterfaceSource interfaces) {
  return [support = std::move(support), port, interfaces = std::move(interfaces)]() -> std::optional<std::string> {
    const auto urls = remote_access::network_urls_for(interfaces, port, remote_access::allow_lan_in(support));
    if (urls.empty()) return std::nullopt;
    return urls.front();
  };
}

}  // namespace relay::peer
