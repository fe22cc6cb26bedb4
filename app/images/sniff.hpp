#pragma once
// Which image a file's first bytes announce: PNG, JPEG, GIF or WebP, tested in that order.
#include <optional>
#include <string_view>

namespace app::images {

// "image/png", "image/jpeg", "image/gif" or "image/webp"; nothing for anything else.
std::optional<std::string_view> sniff(std::string_view bytes);

}  // namespace app::images
