#pragma once
// Host parsing of URLs: domains, IPv4 addresses in all the forms browsers accept (hex, octal, fewer
// than four parts), IPv6 addresses with compression and an embedded IPv4 tail, and opaque hosts of
// schemes the parser does not know.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/url_error.hpp"

namespace base::url {

using Ipv6Address = std::array<std::uint16_t, 8>;

// The IPv4 number parser of URL hosts: "0x7f.1" is 127.0.0.1, "010.0.0.1" is 8.0.0.1, "3232235777" is
// 192.168.1.1. Gives the address as one 32-bit number.
std::expected<std::uint32_t, UrlError> parse_ipv4(std::string_view text);

// Only the plain form: four decimal parts of at most three digits, each 0-255, no leading zeros.
std::optional<std::array<std::uint8_t, 4>> parse_dotted_quad(std::string_view text);

// An IPv6 address without brackets, as URL hosts write it (no zone index).
std::optional<Ipv6Address> parse_ipv6(std::string_view text);

std::string serialize_ipv4(std::uint32_t address);
// Lowercase hex, the first longest run of two or more zero pieces written as "::".
std::string serialize_ipv6(const Ipv6Address& address);

// Parses a host and gives its serialised form: a lowercase domain, a dotted quad, or an IPv6 address in
// brackets. `opaque` hosts (of schemes without special rules) are only checked and percent-encoded.
// Domains that need international mapping (non-ASCII text or "xn--" labels) are refused.
std::expected<std::string, UrlError> parse_host(std::string_view text, bool opaque);

}  // namespace base::url
