#pragma once
#include <string_view>

namespace base::url {

// Why a text is not a URL.
enum class UrlError {
  invalid_utf8,
  missing_scheme,
  missing_host,
  forbidden_host_character,
  invalid_ipv4,
  invalid_ipv6,
  invalid_port,
  international_domain,
};

std::string_view message(UrlError error);

}  // namespace base::url
