/*
 * Estimates decoded size arithmetically, without reading the characters before the padding.
 */
#include "relay/attachments/decoded_size.hpp"

namespace relay::attachments {

std::uint64_t estimated_decoded_size(std::string_view base64) {
  std::uint64_t padding = 0;
  if (base64.ends_with('=')) padding = base64.size() >= 2 && base64.ends_with("==") ? 2 : 1;
  // Eight characters ending in "==" give 6 - 2 = 4 bytes.
  const std::uint64_t whole = base64.size() / 4 * 3;
  return whole > padding ? whole - padding : 0;
}

}  // namespace relay::attachments
