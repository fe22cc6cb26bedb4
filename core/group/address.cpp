// Which relay addresses a Mac may be paired with, and their one normalised form.
#include <optional>
#include <string>

#include "base/text/white_space.hpp"
#include "base/url.hpp"
#include "base/url_host.hpp"
#include "core/group.hpp"

namespace core::group {
namespace {

bool private_ipv4(const std::array<std::uint8_t, 4>& octets) {
  const unsigned a = octets[0];
  const unsigned b = octets[1];
  return a == 10 || a == 127 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) ||
         (a == 169 && b == 254) || (a == 100 && b >= 64 && b <= 127);
}

bool private_ipv6(const base::url::Ipv6Address& pieces) {
  constexpr base::url::Ipv6Address kLoopback{0, 0, 0, 0, 0, 0, 0, 1};
  const bool tailscale = pieces[0] == 0xfd7a && pieces[1] == 0x115c && pieces[2] == 0xa1e0;
  // The mask keeps the top ten bits, so first pieces from fe80 to febf all match, which is the
  // whole of fe80::/10.
  const bool link_local = (pieces[0] & 0xffc0) == 0xfe80;
  return pieces == kLoopback || tailscale || link_local;
}

}  // namespace

// Works on the literal text and looks nothing up: a host that neither parser accepts, such as a
// DNS name, is refused.
bool private_machine_host(std::string_view host) {
  std::string text(base::text::trim_white_space(host));
  if (text.empty()) return false;
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  // A URL writes an IPv6 host in brackets, so [::1] becomes ::1 before parsing.
  if (text.size() > 1 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
    if (text.empty()) return false;
  }
  if (const auto octets = base::url::parse_dotted_quad(text)) return private_ipv4(*octets);
  if (const auto pieces = base::url::parse_ipv6(text)) return private_ipv6(*pieces);
  return false;
}

std::expected<std::string, GroupError> normalize_machine_url(std::string_view text) {
  auto url = base::url::parse(base::text::trim_white_space(text));
  if (!url) return std::unexpected(GroupError::InvalidAddress);
  if (!url->host || url->host->empty()) return std::unexpected(GroupError::InvalidAddress);
  if (!url->username.empty() || !url->password.empty()) return std::unexpected(GroupError::InvalidAddress);
  if (url->query || url->fragment) return std::unexpected(GroupError::InvalidAddress);
  if (url->scheme != "http" && url->scheme != "https") return std::unexpected(GroupError::AddressScheme);
  if (const auto path = url->pathname(); !path.empty() && path != "/") return std::unexpected(GroupError::AddressPath);
  if (!private_machine_host(*url->host)) return std::unexpected(GroupError::AddressNotPrivate);
  // Only an empty path or "/" gets this far, so clearing it loses nothing and both spellings end
  // up alike.
  url->clear_path();
  return url->href();
}

}  // namespace core::group
