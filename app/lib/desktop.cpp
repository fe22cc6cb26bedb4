/*
 * Registers on the application the callbacks and settings it uses once its loop runs; connecting
 * to the coding service is left to the set-up callback. The front end, HUD panels and install
 * function are moved out of `parts`, while the executor is copied because the menu and the
 * dispatcher both need it. A menu bar that cannot be built ends the assembly early, before the
 * commands, the grant and the window are set.
 */
#include "app/lib/desktop.hpp"

#include "app/commands/dispatch.hpp"
#include "app/fatal/page.hpp"
#include "app/fatal/setup.hpp"
#include "app/lib/configuration.hpp"
#include "app/lib/front_end_scheme.hpp"
#include "app/menu/menu.hpp"
#include "app/shell/gui_app_handle.hpp"
#include "app/shell/product.hpp"
#include "mac/gui/dialogs.hpp"
#include "mac/gui/opener.hpp"

namespace app::lib {

std::expected<void, std::string> assemble_desktop(mac::gui::Application& application, DesktopParts parts) {
  // The facilities, in their order: native dialogs, the opener (with its link interception in every
  // page); the global shortcuts and the updater give the pages nothing and need no set-up here.
  application.set_dialogs(mac::gui::native_dialogs());
  application.set_opener(mac::gui::system_opener());

  application.register_scheme(fatal::kScheme, fatal::scheme_handler);
  application.register_scheme(std::string(kAssetScheme), front_end_scheme(std::move(parts.front_end)), {.secure = true});

  auto bar = menu::build_menu_bar(shell::kProductName);
  if (!bar) return std::unexpected(std::move(bar.error()));
  application.set_menu(std::move(*bar), [executor = parts.executor](mac::gui::Application& shell, std::string_view item) {
    menu::on_menu_item(shell, item, executor);
  });

  const auto handle = shell::gui_app_handle(application.reference());
  application.set_command_handler(
      commands::dispatcher(application, {.application = application.reference(),
                                         .app = handle,
                                         .executor = parts.executor,
                                         .hud = std::move(parts.hud)}));
  // setup_step takes an installer without arguments, so the inner lambda supplies the handle. It
  // refers to this callback's own captures and must not outlive it.
  application.set_setup([handle, install = std::move(parts.install)](mac::gui::Application& shell) {
    fatal::setup_step(shell, [&] { return install(handle); });
  });
  application.set_run_event_handler(menu::on_run_event);

  application.set_grant(page_grant());
  application.add_window(main_window());
  return {};
}

}  // namespace app::lib
