/*
 * Checks a route path one segment at a time, stopping at the first that breaks the rules.
 */
#include "app/desktop/route_path.hpp"

namespace app::desktop {

namespace {

bool allowed_byte(char c) { return c > ' ' && c < 0x7f && c != '?' && c != '#' && c != '%'; }

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool valid_segment(std::string_view segment) {
  if (segment.empty() || segment == "." || segment == "..") return false;
  for (std::size_t at = 0; at < segment.size(); ++at) {
    if (segment[at] != '%') {
      if (!allowed_byte(segment[at])) return false;
      continue;
    }
    // The escape needs two more characters in this segment: "%41" passes with at = 0 and size 3,
    // while "%4" fails because 0 + 2 >= 2.
    if (at + 2 >= segment.size() || !hex_digit(segment[at + 1]) || !hex_digit(segment[at + 2])) return false;
    at += 2;
  }
  return true;
}

}  // namespace

bool valid_route_path(std::string_view path) {
  while (true) {
    const auto slash = path.find('/');
    // With no slash left, substr takes the whole rest. An empty path, a leading or trailing slash
    // and "a//b" each yield an empty segment and are refused.
    if (!valid_segment(path.substr(0, slash))) return false;
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace app::desktop
