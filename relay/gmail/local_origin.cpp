/*
 * Accepts an absent origin or an app window's origin at once, and otherwise parses the origin and
 * tests its scheme and host.
 */
#include "relay/gmail/local_origin.hpp"

#include "base/url.hpp"
#include "base/url_host.hpp"
#include "relay/auth/app_window_origins.hpp"

namespace relay::gmail {

namespace {

bool loopback_host(std::string_view host) {
  // The IPv6 parser gets the bare address, so "[::1]" becomes "::1".
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  // The parser has lower-cased the domain already.
  if (host == "localhost") return true;
  if (const auto quad = base::url::parse_dotted_quad(host)) return (*quad)[0] == 127;
  const auto v6 = base::url::parse_ipv6(host);
  return v6 && *v6 == base::url::Ipv6Address{0, 0, 0, 0, 0, 0, 0, 1};
}

}  // namespace

bool local_origin(std::optional<std::string_view> origin) {
  if (!origin) return true;
  // Comes before the parse, so the http(s) rule below does not apply to these.
  if (is_app_window_origin(*origin)) return true;
  const auto url = base::url::parse(*origin);
  if (!url || !url->host || url->host->empty()) return false;
  if (url->scheme != "http" && url->scheme != "https") return false;
  return loopback_host(*url->host);
}

}  // namespace relay::gmail
