#pragma once
// Percent-encoding of one value of a HUD page's query: every UTF-8 byte but the ASCII letters, digits,
// "-", ".", "_" and "~" becomes %XX (upper-case hex).
#include <string>
#include <string_view>

#include "base/url_percent.hpp"

namespace app::hud {

inline std::string encode(std::string_view text) { return base::url::encode_component(text); }

}  // namespace app::hud
