/*
 * Cuts an address into scheme, host and port by searching for delimiters, without checking that
 * the scheme or host makes sense. Each step narrows what the one before left: scheme, authority,
 * user information, then port. A text that cannot be split gives nothing rather than a partial
 * result.
 */
#include "app/link/url_like.hpp"

namespace app::link::url_like {
namespace {

// Only ASCII letters: the host of an address may hold other characters, which stay as they are.
std::string ascii_lowercase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::optional<std::uint16_t> port_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Tested after each digit, so the value never passes 655359 and a long run of digits cannot
    // wrap round to a valid port.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<UrlLike> parse(std::string_view text) {
  const auto separator = text.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = text.substr(0, separator);
  std::string_view authority = text.substr(separator + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty()) return std::nullopt;

  std::string_view host = authority;
  std::optional<std::string_view> port_text;
  // An IPv6 literal has colons of its own, so here "]:" marks the port: "[::1]:8080" gives "[::1]"
  // and 8080, while "[::1]" stays whole with no port.
  if (authority.starts_with('[')) {
    if (const auto end = authority.find("]:"); end != std::string_view::npos) {
      host = authority.substr(0, end + 1);
      port_text = authority.substr(end + 2);
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port_text = authority.substr(colon + 1);
  }
  std::optional<std::uint16_t> port;
  if (port_text) {
    port = port_number(*port_text);
    if (!port) return std::nullopt;
  }
  return UrlLike{.scheme = ascii_lowercase(scheme), .host = ascii_lowercase(host), .port = port};
}

}  // namespace app::link::url_like
