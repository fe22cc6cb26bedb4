/*
 * Adds the update item to the standard menu bar and reacts to the shell's events. The item's id
 * ties the two halves together: the bar is built with it and the handler compares against it, so
 * both must use the same constant.
 */
#include "app/menu/menu.hpp"

#include "app/desktop/backend.hpp"
#include "app/updates/interactive_check.hpp"
#include "base/async/task.hpp"

namespace app::menu {

std::expected<mac::gui::MenuBar, std::string> build_menu_bar(std::string_view product_name) {
  mac::gui::MenuBar bar = mac::gui::standard_menu_bar(product_name);
  mac::gui::MenuItem update{.kind = mac::gui::MenuItem::Kind::custom,
                            .id = std::string(kCheckForUpdatesId),
                            .title = std::string(kCheckForUpdatesTitle)};
  // Into the application menu, after its first item; without one the item is shown nowhere.
  if (!bar.entries.empty() && bar.entries.front().kind == mac::gui::MenuItem::Kind::submenu) {
    auto& items = bar.entries.front().items;
    // The minimum keeps the position in range: 0 in an empty submenu, otherwise 1.
    items.insert(items.begin() + std::min<std::size_t>(1, items.size()), std::move(update));
  }
  return bar;
}

void on_menu_item(mac::gui::Application& application, std::string_view item_id,
                  const boost::asio::any_io_executor& executor) {
  if (item_id != kCheckForUpdatesId) return;
  // Detached, so the menu handler returns at once while the check runs on the executor.
  base::async::spawn(executor, updates::interactive_check(application.reference())).detach();
}

void on_run_event(mac::gui::Application& application, mac::gui::RunEvent event) {
  if (event != mac::gui::RunEvent::exit) return;
  if (const auto backend = application.state().find<desktop::Backend>()) backend->stop();
}

}  // namespace app::menu
