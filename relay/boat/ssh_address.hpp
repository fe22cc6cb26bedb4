#pragma once
// Where a VM's SSH server is, from what the sandbox service says: only a host that cannot add an
// option or a line to the SSH configuration, and a port from 1 to 65535.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace relay::boat {

struct HostPort {
  std::string host;  // an IPv6 host without brackets
  std::uint16_t port = 0;
  bool operator==(const HostPort&) const = default;
};

// An IPv4 or IPv6 address, or a DNS name of 1 to 253 bytes whose dot-separated labels are 1 to 63
// letters, digits and "-", neither first nor last.
bool valid_ssh_host(std::string_view host);

// The endpoint ("host:port", "[v6]:port") when it is given and not blank, even when it is unusable;
// otherwise the IP address with port 22.
std::optional<HostPort> ssh_address(std::optional<std::string_view> endpoint, std::optional<std::string_view> ip);

}  // namespace relay::boat
