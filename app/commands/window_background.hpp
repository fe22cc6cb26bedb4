#pragma once
// `set_window_background` (theme): the calling window and then its web view take one opaque colour,
// #1C1C1C for exactly "graphite" and #0B0C0E for any other theme.
#include <string_view>

#include "app/commands/command.hpp"
#include "mac/gui/rgba.hpp"

namespace app::commands {

inline constexpr mac::gui::Rgba kDefaultBackground{11, 12, 14, 255};
inline constexpr mac::gui::Rgba kGraphiteBackground{28, 28, 28, 255};

mac::gui::Rgba background_for_theme(std::string_view theme);

Answer set_window_background(AtOnce& call);

}  // namespace app::commands
