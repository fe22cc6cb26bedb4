#pragma once
// The platform pieces that the back end installs for the desktop application: HUD panels, the window
// hot key and the main window's corner. This build has none of them yet: there are no panels to
// close, the hot key is refused (the back end then logs "window shortcut unavailable: …" and goes on),
// and the corner keeps its square shape.
#include "app/desktop/native.hpp"

namespace app::lib {

desktop::Native native_pieces();

}  // namespace app::lib
