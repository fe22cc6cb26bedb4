#pragma once
// How many bytes a base64 text decodes to, told from its length and padding alone, so that limits
// are checked before anything is decoded.
#include <cstdint>
#include <string_view>

namespace relay::attachments {

std::uint64_t estimated_decoded_size(std::string_view base64);

}  // namespace relay::attachments
