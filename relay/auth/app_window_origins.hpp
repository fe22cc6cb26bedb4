#pragma once
// The origins under which the desktop window's web view loads the front end. The desktop shell uses
// these same texts, so the two sides agree byte for byte.
#include <algorithm>
#include <array>
#include <string_view>

namespace relay {

inline constexpr std::array<std::string_view, 3> kAppWindowOrigins = {
    "pelorin://localhost",
    "http://pelorin.localhost",
    "https://pelorin.localhost",
};

inline bool is_app_window_origin(std::string_view origin) {
  return std::ranges::find(kAppWindowOrigins, origin) != kAppWindowOrigins.end();
}

}  // namespace relay
