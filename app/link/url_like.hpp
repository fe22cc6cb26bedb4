#pragma once
// A loose split of an address into scheme, host and port, without the rest of URL parsing: enough to
// tell which server an address names. The host keeps an IPv6 literal's brackets; user information
// before the last "@" of the authority is skipped.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app::link::url_like {

struct UrlLike {
  std::string scheme;  // ASCII letters lower-cased
  std::string host;    // ASCII letters lower-cased; may be empty
  std::optional<std::uint16_t> port;
  bool operator==(const UrlLike&) const = default;
};

// Nothing without "://", with an empty authority, or with a port that is not an optional "+" and
// decimal digits of at most 65535.
std::optional<UrlLike> parse(std::string_view text);

}  // namespace app::link::url_like
