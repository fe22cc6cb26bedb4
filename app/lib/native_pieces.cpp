/*
 * Builds the platform pieces together for one application: the panels and the corner get its
 * reference, while the hot keys depend only on the X11 window system.
 */
#include "app/lib/native_pieces.hpp"

#include "app/shell/app_handle.hpp"
#include "mac/gui/hud_panels.hpp"
#include "mac/gui/main_window_corner.hpp"
#include "mac/gui/window_hot_key.hpp"
#include "mac/hud/frames.hpp"
#include "mac/x11/window_system.hpp"

namespace app::lib {

desktop::Native native_pieces(mac::gui::ApplicationRef application, const std::filesystem::path& support_folder) {
  return {.hud = mac::gui::hud_panels(application, support_folder / mac::hud::kFramesFileName),
          .hot_keys = mac::gui::window_hot_keys(mac::x11::window_system()),
          .corner = mac::gui::main_window_corner(application, std::string(shell::kMainWindow))};
}

}  // namespace app::lib
