/*
 * Picks a colour from the theme's name and applies it to the window the call came from.
 */
#include "app/commands/window_background.hpp"

namespace app::commands {

mac::gui::Rgba background_for_theme(std::string_view theme) {
  // The comparison is exact, so "Graphite" gets the default colour.
  return theme == "graphite" ? kGraphiteBackground : kDefaultBackground;
}

Answer set_window_background(AtOnce& call) {
  if (call.window == nullptr) return std::unexpected(std::string("the calling page is not in an open window"));
  const auto colour = background_for_theme(*call.arguments.read<std::string>("theme"));
  // A failure here returns before the web view is touched.
  if (auto set = call.window->set_background(colour); !set) return std::unexpected(std::move(set.error()));
  if (auto set = call.window->set_web_view_background(colour); !set) return std::unexpected(std::move(set.error()));
  return "null";
}

}  // namespace app::commands
