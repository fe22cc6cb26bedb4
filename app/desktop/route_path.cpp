#include "app/desktop/route_path.hpp"

#include <algorithm>

namespace app::desktop {

namespace {

bool allowed_byte(char c) { return c > ' ' && c < 0x7f && c != '?' && c != '#' && c != '%'; }

bool valid_segment(std::string_view segment) {
  return !segment.empty() && segment != "." && segment != ".." && std::ranges::all_of(segment, allowed_byte);
}

}  // namespace

bool valid_route_path(std::string_view path) {
  while (true) {
    const auto slash = path.find('/');
    if (!valid_segment(path.substr(0, slash))) return false;
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace app::desktop
