#pragma once
// The desktop role: the shell application with window "main" on the embedded front end, the fatal
// screen's scheme, the menu, the command dispatcher, the set-up step that connects it to the coding
// service, and the exit handler. Its loop runs on the process's main thread until the application
// quits; a restart starts the program again in the same process.
#include <boost/asio/any_io_executor.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/lib/module_entry.hpp"
#include "app/shell/app_handle.hpp"
#include "mac/gui/application.hpp"
#include "mac/hud/hud_panels.hpp"
#include "relay/assets/source.hpp"

namespace app::desktop {
class Backend;
}

namespace app::lib {

struct DesktopParts {
  relay::assets::SharedAssetSource front_end;
  boost::asio::any_io_executor executor;  // the shared task runtime of the commands
  std::shared_ptr<mac::hud::HudPanels> hud;  // for the HUD commands
  // The set-up step's connection to the coding service, given the application's handle.
  std::function<std::expected<std::shared_ptr<desktop::Backend>, std::string>(shell::SharedAppHandle)> install;
};

// Everything but the run: configuration, facilities, schemes, menu, dispatcher, set-up step, run events.
std::expected<void, std::string> assemble_desktop(mac::gui::Application& application, DesktopParts parts);

// The arguments are those after the program, kept for a restart. Never returns.
[[noreturn]] void run_desktop(std::vector<std::string> arguments);

}  // namespace app::lib
