/*
 * Tests the scalars that for_each_scalar passes; after one hit the answer stays true.
 */
#include "base/text/control.hpp"

#include "base/text/utf8.hpp"

namespace base::text {

bool has_control_character(std::string_view text) {
  bool found = false;
  for_each_scalar(text, [&](char32_t scalar) { found = found || is_control(scalar); });
  return found;
}

}  // namespace base::text
