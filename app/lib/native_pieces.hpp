#pragma once
// The platform pieces that the back end installs for the desktop application: HUD panels, the window
// hot key and the main window's corner. The hot key is still refused here (the back end then logs
// "window shortcut unavailable: …" and goes on), and the corner keeps its square shape.
#include <filesystem>

#include "app/desktop/native.hpp"
#include "mac/gui/application.hpp"

namespace app::lib {

// The panels keep their frames in `support_folder`.
desktop::Native native_pieces(mac::gui::ApplicationRef application, const std::filesystem::path& support_folder);

}  // namespace app::lib
