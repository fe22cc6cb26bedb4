/*
 * Checks a window reference id by its length, its prefix and then its digits.
 */
#include <algorithm>
#include <string_view>

#include "core/window.hpp"

namespace core::window {

bool valid_window_reference_id(std::string_view id) {
  constexpr std::string_view prefix = "wr_";
  constexpr std::size_t hex_digits = 32;
  // Exactly 3 + 32 = 35 bytes, so the offset below stays in range.
  if (id.size() != prefix.size() + hex_digits || !id.starts_with(prefix)) return false;
  return std::all_of(id.begin() + prefix.size(), id.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace core::window
