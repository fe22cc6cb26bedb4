#pragma once
// The macOS pieces that the back end installs for as long as the desktop application runs.
#include <memory>

#include "mac/corner/main_window_corner.hpp"
#include "mac/hotkey/window_hot_key.hpp"
#include "mac/hud/hud_panels.hpp"

namespace app::desktop {

struct Native {
  std::shared_ptr<mac::hud::HudPanels> hud;
  std::shared_ptr<mac::hotkey::HotKeyRegistry> hot_keys;
  std::shared_ptr<mac::corner::MainWindowCorner> corner;
};

}  // namespace app::desktop
