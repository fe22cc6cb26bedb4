#pragma once
// JSON nested far deeper than any reader of outside JSON allows, as a broken or hostile service or
// client may send it: the readers must refuse it without building the value.
#include <cstddef>
#include <string>

namespace test_support {

inline constexpr std::size_t kHostileDepth = 100'000;

// `depth` arrays, each the only element of the one around it: "[[[]]]" for 3.
inline std::string nested_arrays(std::size_t depth = kHostileDepth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

}  // namespace test_support
