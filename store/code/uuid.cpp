#include "store/code/uuid.hpp"

#include "base/try.hpp"
#include "store/random.hpp"

namespace store::code {

std::expected<std::string, std::error_code> random_uuid() {
  std::string hex = TRY(random::try_hex(16));
  hex[12] = '4';  // version 4: the high nibble of byte 6
  // Variant 10xx: the high nibble of byte 8 keeps its two low bits.
  const int nibble = hex[16] <= '9' ? hex[16] - '0' : hex[16] - 'a' + 10;
  hex[16] = "89ab"[nibble & 3];
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-' +
         hex.substr(20);
}

}  // namespace store::code
