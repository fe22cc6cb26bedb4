/*
 * Decides whether text typed as an address may be opened, and returns it as a normalised URL or
 * the kind of refusal. allowed_url trims and screens the text, lets candidate add a missing
 * scheme, then parses the result and checks scheme, host and port in that order. message turns a
 * refusal into the sentence to show.
 */
#include "relay/browser/allowed_url.hpp"

#include <arpa/inet.h>

#include <algorithm>

#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"
#include "base/url.hpp"

namespace relay::browser {

namespace {

// Below 0x21 are the space and the control characters before it; 0x7F to 0x9F are DEL and the
// later controls.
bool control_or_space(char32_t scalar) { return scalar < 0x21 || (scalar >= 0x7F && scalar <= 0x9F); }

bool ipv4_address(std::string_view text) {
  in_addr ignored{};
  return ::inet_pton(AF_INET, std::string(text).c_str(), &ignored) == 1;
}

bool digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// The text as a URL to parse: as it is when it names a scheme, else with the scheme a bare host of its
// kind gets; a refusal when it starts with a scheme that is not followed by "//".
std::expected<std::string, UrlRefusal> candidate(std::string_view text) {
  if (text.find("://") != std::string_view::npos) return std::string(text);
  // Cutting at the path, query or fragment keeps a colon in "example.com/a:b" from being read as a
  // port.
  const auto authority = text.substr(0, text.find_first_of("/?#"));
  const std::string http = "http://" + std::string(text);
  if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    // In "[::1]" the last colon belongs to the address, so there is no port to check; in
    // "[::1]:3000" it follows the bracket and 3000 is checked.
    if (authority.starts_with('[') && (colon == 0 || authority[colon - 1] != ']')) return http;
    // "mailto:x" and its kind: what follows the colon is no port.
    if (!digits(authority.substr(colon + 1))) return std::unexpected(UrlRefusal::NotHttp);
    return http;
  }
  // Local names and bare IP addresses get http, as does any host with a port above; "example.com"
  // gets https.
  if (authority.starts_with('[') || authority == "localhost" || authority.ends_with(".localhost") ||
      ipv4_address(authority))
    return http;
  return "https://" + std::string(text);
}

}  // namespace

std::string_view message(UrlRefusal refusal) {
  switch (refusal) {
    case UrlRefusal::NotHttp:
      return "The browser opens http and https addresses only";
    case UrlRefusal::OwnRelay:
      return "That address is this app's own relay, which the agent's browser does not open";
    case UrlRefusal::NotWebAddress:
      break;
  }
  return "That is not a web address";
}

std::expected<std::string, UrlRefusal> allowed_url(std::string_view text, std::uint16_t relay_port) {
  text = base::text::trim_white_space(text);
  if (text.empty()) return std::unexpected(UrlRefusal::NotWebAddress);
  bool refused = false;
  base::text::for_each_scalar(text, [&](char32_t scalar) { refused |= control_or_space(scalar); });
  if (refused) return std::unexpected(UrlRefusal::NotWebAddress);
  // This must come before candidate, which would take "blank" for a bad port and refuse the text
  // as NotHttp.
  if (text == "about:blank") return std::string(text);

  const auto completed = candidate(text);
  if (!completed) return std::unexpected(completed.error());
  const auto url = base::url::parse(*completed);
  if (!url) return std::unexpected(UrlRefusal::NotWebAddress);
  if (url->scheme != "http" && url->scheme != "https") return std::unexpected(UrlRefusal::NotHttp);
  if (!url->host || url->host->empty()) return std::unexpected(UrlRefusal::NotWebAddress);
  if (relay_port != 0 && url->port.value_or(*base::url::default_port(url->scheme)) == relay_port)
    return std::unexpected(UrlRefusal::OwnRelay);
  return url->href();
}

}  // namespace relay::browser
