#pragma once
// The platform pieces that the back end installs for the desktop application: HUD panels, the window
// hot key and the main window's corner, on this machine's display.
#include <filesystem>

#include "app/desktop/native.hpp"
#include "mac/gui/application.hpp"

namespace app::lib {

// The panels keep their frames in `support_folder`.
desktop::Native native_pieces(mac::gui::ApplicationRef application, const std::filesystem::path& support_folder);

}  // namespace app::lib
