#pragma once
// URLs parsed and written the way browsers do (the WHATWG URL Standard), for absolute URLs: there is no
// base URL to resolve against, so a text without a scheme is refused.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/url_error.hpp"

namespace base::url {

struct Url {
  std::string scheme;  // lowercase
  std::string username;  // percent-encoded
  std::string password;  // percent-encoded; empty counts as none
  // The serialised host: a lowercase domain, a dotted quad, "[" IPv6 "]", or an opaque host. Absent for
  // URLs such as "mailto:x"; may be empty for "file:" and unknown schemes.
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;  // absent also when the text gave the scheme's default port
  // A URL either has an opaque path ("mailto:x" has "x") or a list of segments ("http://h/a/b" has
  // "a", "b"; "http://h/" has one empty segment).
  std::optional<std::string> opaque_path;
  std::vector<std::string> path;
  std::optional<std::string> query;  // without "?"; present but empty for a bare "?"
  std::optional<std::string> fragment;  // without "#"; present but empty for a bare "#"

  // http, https, ws, wss, ftp and file: the schemes with their own parsing rules.
  bool special() const;
  std::string pathname() const;
  std::string href() const;
  // Leaves no path at all, so that href() ends with the host and port.
  void clear_path();
};

std::expected<Url, UrlError> parse(std::string_view text);

// The port that a scheme implies: 80 for http and ws, 443 for https and wss, 21 for ftp.
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace base::url
