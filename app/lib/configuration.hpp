#pragma once
// The desktop application's configuration, fixed at build time.
#include <string_view>

#include "mac/gui/application.hpp"
#include "mac/gui/window.hpp"

namespace app::lib {

// The scheme that serves the embedded front end; its pages' origin is "pelorin://localhost", the first
// of the desktop window's origins that the relay admits (relay/auth/app_window_origins.hpp).
inline constexpr std::string_view kAssetScheme = "pelorin";
inline constexpr std::string_view kAssetOrigin = "pelorin://localhost";
// Development builds load the front end from its development server instead.
inline constexpr std::string_view kDevelopmentUrl = "http://127.0.0.1:1420/";

mac::gui::AppInfo app_info();
// Window "main": the front end's index.html, 1240 x 800, at least 760 x 560, background #0B0C0E.
mac::gui::WindowOptions main_window();
// The pages that may call the program and the shell: those of the asset scheme in "main" and "hud-*".
mac::gui::Grant page_grant();

}  // namespace app::lib
