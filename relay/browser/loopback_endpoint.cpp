#include "base/url.hpp"
#include "relay/browser/cdp.hpp"

namespace relay::browser::cdp {

bool loopback_endpoint(std::string_view url) {
  constexpr std::string_view kBrowserPath = "/devtools/browser/";
  const auto parsed = base::url::parse(url);
  if (!parsed) return false;
  // The parser writes the host in its normal form, so a shorthand such as 127.1 reads as 127.0.0.1, and
  // drops a port that is the scheme's default: only a port given and not the default remains.
  return parsed->scheme == "ws" && parsed->host == "127.0.0.1" && parsed->port.has_value() &&
         parsed->username.empty() && parsed->password.empty() && parsed->pathname().starts_with(kBrowserPath);
}

}  // namespace relay::browser::cdp
