/*
 * Writes a Url back as text and holds the table of default ports and the error messages. href()
 * joins the fields in URL order and puts in the separators, while pathname() supplies the path
 * from whichever of its two forms is set. Fields are copied as they stand, so they must already be
 * percent-encoded where needed.
 */
#include "base/url.hpp"

namespace base::url {

std::string_view message(UrlError error) {
  switch (error) {
    case UrlError::invalid_utf8:
      return "URL is not valid UTF-8";
    case UrlError::missing_scheme:
      return "URL has no scheme";
    case UrlError::missing_host:
      return "URL has no host";
    case UrlError::forbidden_host_character:
      return "URL host contains a forbidden character";
    case UrlError::invalid_ipv4:
      return "URL host is not a valid IPv4 address";
    case UrlError::invalid_ipv6:
      return "URL host is not a valid IPv6 address";
    case UrlError::invalid_port:
      return "URL port is invalid";
    case UrlError::international_domain:
      return "international domain names are not supported";
  }
  return "URL is invalid";
}

// The comparison is exact, so the scheme must be in lowercase.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// "file" is named separately because it has no default port.
bool Url::special() const { return default_port(scheme).has_value() || scheme == "file"; }

std::string Url::pathname() const {
  if (opaque_path) return *opaque_path;
  std::string out;
  // The slash goes before each segment: "a", "b" give "/a/b", one empty segment gives "/", and an
  // empty list gives no text.
  for (const auto& segment : path) out += "/" + segment;
  return out;
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    // A password alone still needs this part: it is written as ":password@".
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) {
      out += ':';
      out += std::to_string(*port);
    }
  } else if (!opaque_path && path.size() > 1 && path.front().empty()) {
    // Without "/." the path "//x" would read back as a host.
    out += "/.";
  }
  out += pathname();
  // Presence decides, not content, so an empty query still writes its "?".
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

void Url::clear_path() {
  opaque_path.reset();
  path.clear();
}

}  // namespace base::url
