#pragma once
// The desktop's menu bar, the handler of its items and the handler of the application's run events.
// The bar is the shell's standard one with "Check for Updates…" second in the application menu, after
// About; choosing it starts the interactive update check. At exit the `Backend`, when start-up stored
// one, is stopped: the bridge ends, the hot key and the HUD panels go, and the coding service keeps
// running.
#include <boost/asio/any_io_executor.hpp>

#include <expected>
#include <string>
#include <string_view>

#include "mac/gui/application.hpp"
#include "mac/gui/menu.hpp"

namespace app::menu {

inline constexpr std::string_view kCheckForUpdatesId = "check_for_updates";
inline constexpr std::string_view kCheckForUpdatesTitle = "Check for Updates\u2026";

std::expected<mac::gui::MenuBar, std::string> build_menu_bar(std::string_view product_name);

void on_menu_item(mac::gui::Application& application, std::string_view item_id,
                  const boost::asio::any_io_executor& executor);

void on_run_event(mac::gui::Application& application, mac::gui::RunEvent event);

}  // namespace app::menu
