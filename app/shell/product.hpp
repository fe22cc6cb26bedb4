#pragma once
// Who the desktop application is, fixed at build time: the commands, the updater and the desktop's
// configuration all name it.
#include <string_view>

namespace app::shell {

inline constexpr std::string_view kProductName = "pelorin sh";
inline constexpr std::string_view kVersion = "0.8.57";
inline constexpr std::string_view kIdentifier = "io.pelorin.sh";

}  // namespace app::shell
