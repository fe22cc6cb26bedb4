/*
 * Checks the shape of a sandbox id byte by byte: "bx_a1" passes, while "bx_", "bx_A" and "bx_a/b"
 * fail.
 */
#include "relay/boat/sandbox_id.hpp"

#include <algorithm>

namespace relay::boat {

bool valid_sandbox_id(std::string_view id) {
  constexpr std::string_view prefix = "bx_";
  if (id.size() < 4 || id.size() > 64 || !id.starts_with(prefix)) return false;
  return std::ranges::all_of(id.substr(prefix.size()), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

}  // namespace relay::boat
