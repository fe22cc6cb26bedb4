/*
 * Turns IPv4 interface addresses into the sorted URLs under which other machines reach the relay.
 * The addresses come from an interface source or straight from the system, network_urls_from
 * filters them by address class, and sort_network_urls orders the result. The sort sees only text,
 * so it parses each host back into an address to find its class.
 */
#include "relay/remote_access/network_urls.hpp"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <utility>

#include "relay/remote_access/setting.hpp"

namespace relay::remote_access {
namespace {

bool tailscale_url(const std::string& url) {
  const auto host = remote_access::url_host(url);
  if (!host) return false;
  // With an error code, a host that is a name and not an address literal yields false instead of
  // an exception.
  boost::system::error_code error;
  const auto address = boost::asio::ip::make_address(*host, error);
  return !error && remote_access::tailscale_address(address);
}

}  // namespace

std::vector<boost::asio::ip::address_v4> interface_addresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::vector<boost::asio::ip::address_v4> addresses;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // getifaddrs may list an interface without an address, so the null test has to come before the
    // family is read.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    // The socket structure holds network byte order, while address_v4 takes its integer in host
    // order.
    const boost::asio::ip::address_v4 address(ntohl(v4->sin_addr.s_addr));
    const auto first = address.to_bytes()[0];
    const bool link_local = (address.to_uint() & 0xFFFF0000) == 0xA9FE0000;
    if (first == 127 || link_local) continue;
    addresses.push_back(address);
  }
  ::freeifaddrs(list);
  return addresses;
}

// Returns the function itself, not its result, so each call sees the current interfaces.
InterfaceSource system_interfaces() { return interface_addresses; }

InterfaceSource fixed_interfaces(std::vector<boost::asio::ip::address_v4> addresses) {
  return [addresses = std::move(addresses)] { return addresses; };
}

std::vector<std::string> network_urls_from(const std::vector<boost::asio::ip::address_v4>& addresses,
                                           std::uint16_t port, bool allow_lan) {
  std::vector<std::string> urls;
  for (const auto& address : addresses) {
    const boost::asio::ip::address any(address);
    if (!remote_access::tailscale_address(any) && !(allow_lan && remote_access::lan_address(any))) continue;
    urls.push_back("http://" + address.to_string() + ":" + std::to_string(port));
  }
  sort_network_urls(urls);
  return urls;
}

std::vector<std::string> network_urls_for(const InterfaceSource& interfaces, std::uint16_t port, bool allow_lan) {
  return network_urls_from(interfaces(), port, allow_lan);
}

std::vector<std::string> network_urls_for(std::uint16_t port, bool allow_lan) {
  return network_urls_from(interface_addresses(), port, allow_lan);
}

void sort_network_urls(std::vector<std::string>& urls) {
  std::stable_sort(urls.begin(), urls.end(), [](const std::string& a, const std::string& b) {
    const bool a_tailscale = tailscale_url(a);
    const bool b_tailscale = tailscale_url(b);
    if (a_tailscale != b_tailscale) return a_tailscale;
    return a < b;
  });
}

}  // namespace relay::remote_access
