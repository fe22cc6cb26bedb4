/*
 * Turns the service's words for a VM's address into a host and port, or into nothing. ssh_address
 * prefers a non-blank endpoint, which from_endpoint splits at its last colon and checks half by
 * half; the plain IP address is looked at otherwise. The helpers keep no state and report refusal
 * by an empty result.
 */
#include "relay/boat/ssh_address.hpp"

#include <arpa/inet.h>

#include <algorithm>

#include "base/text/white_space.hpp"

namespace relay::boat {

namespace {

bool ip_address(std::string_view text) {
  // inet_pton reads up to a terminator, which a string_view does not promise; hence the copy.
  const std::string terminated(text);
  unsigned char bytes[16];
  return inet_pton(AF_INET, terminated.c_str(), bytes) == 1 || inet_pton(AF_INET6, terminated.c_str(), bytes) == 1;
}

bool ascii_alphanumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool valid_label(std::string_view label) {
  return !label.empty() && label.size() <= 63 && label.front() != '-' && label.back() != '-' &&
         std::ranges::all_of(label, [](char c) { return ascii_alphanumeric(c) || c == '-'; });
}

std::optional<std::uint16_t> port_number(std::string_view text) {
  // Five digits at most keep the value under 100000, so the sum cannot overflow; "00022" still
  // gives 22.
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value < 1 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::optional<HostPort> from_endpoint(std::string_view endpoint) {
  // The last colon is the one before the port: "[::1]:2222" splits into "[::1]" and "2222".
  const auto colon = endpoint.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = endpoint.substr(0, colon);
  if (host.starts_with('[')) {
    if (host.size() < 2 || !host.ends_with(']')) return std::nullopt;
    host = host.substr(1, host.size() - 2);
  }
  const auto port = port_number(endpoint.substr(colon + 1));
  if (!port || !valid_ssh_host(host)) return std::nullopt;
  return HostPort{std::string(host), *port};
}

}  // namespace

bool valid_ssh_host(std::string_view host) {
  if (ip_address(host)) return true;
  if (host.empty() || host.size() > 253) return false;
  for (;;) {
    const auto dot = host.find('.');
    // A trailing dot leaves an empty last label, so "example.com." is refused.
    if (!valid_label(host.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    host.remove_prefix(dot + 1);
  }
}

std::optional<HostPort> ssh_address(std::optional<std::string_view> endpoint, std::optional<std::string_view> ip) {
  if (endpoint) {
    const auto trimmed = base::text::trim_white_space(*endpoint);
    if (!trimmed.empty()) return from_endpoint(trimmed);
  }
  if (ip) {
    const auto trimmed = base::text::trim_white_space(*ip);
    if (ip_address(trimmed)) return HostPort{std::string(trimmed), 22};
  }
  return std::nullopt;
}

}  // namespace relay::boat
