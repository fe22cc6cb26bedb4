#pragma once
// The addresses at which this Mac's relay can be reached from other machines: its Tailscale addresses
// always, and its private LAN addresses when LAN access is allowed.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>

namespace relay::remote_access {

// The IPv4 addresses of the interfaces in the system's order, without loopback and link-local ones;
// empty when the interface list cannot be read.
std::vector<boost::asio::ip::address_v4> interface_addresses();

// Where the relay learns the addresses of this machine's interfaces. The relay holds one; by default
// it asks the system each time, and tests and the harness give a list of their own.
using InterfaceSource = std::function<std::vector<boost::asio::ip::address_v4>()>;
InterfaceSource system_interfaces();
InterfaceSource fixed_interfaces(std::vector<boost::asio::ip::address_v4> addresses);

// "http://<address>:<port>" of each address kept, Tailscale hosts first, each class by the bytes of the URL.
std::vector<std::string> network_urls_from(const std::vector<boost::asio::ip::address_v4>& addresses,
                                           std::uint16_t port, bool allow_lan);
std::vector<std::string> network_urls_for(const InterfaceSource& interfaces, std::uint16_t port, bool allow_lan);
// Over the system's interfaces, for callers that run before the relay state exists.
std::vector<std::string> network_urls_for(std::uint16_t port, bool allow_lan);

// A stable sort: Tailscale hosts first, then by the bytes of the whole URL.
void sort_network_urls(std::vector<std::string>& urls);

}  // namespace relay::remote_access
