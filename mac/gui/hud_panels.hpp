#pragma once
// The HUD panels of the application (mac/hud/hud_panels.hpp) as windows of its own: each an undecorated,
// always-on-top utility window on every desktop, kept out of the task bar, with a transparent web view
// whose page may post {type: "drag"} and {type: "close"} to the script message handler "pelorinHud".
// The panels' windows are labelled "hud-<n>". Frames are kept in `frames_file` (mac/hud/frames.hpp).
#include <filesystem>
#include <memory>
#include <string_view>

#include "mac/gui/application.hpp"
#include "mac/hud/hud_panels.hpp"
#include "mac/timings.hpp"

namespace mac::gui {

inline constexpr std::string_view kHudMessageHandler = "pelorinHud";
inline constexpr std::string_view kHudWindowLabelPrefix = "hud-";

std::shared_ptr<hud::HudPanels> hud_panels(ApplicationRef application, std::filesystem::path frames_file,
                                           Timings timings = {});

}  // namespace mac::gui
