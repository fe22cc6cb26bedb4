#pragma once
// The desktop's set-up step, run once when the loop has started and window "main" exists: it connects
// the application to the coding service and keeps the `Backend` in the shell's managed state, where
// the commands and the exit handler find it; when that fails, the main window shows the fatal screen
// with the reason and the application keeps running without a `Backend`.
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "mac/gui/application.hpp"

namespace app::desktop {
class Backend;
}

namespace app::fatal {

using Installer = std::function<std::expected<std::shared_ptr<desktop::Backend>, std::string>()>;

void setup_step(mac::gui::Application& application, const Installer& install);

}  // namespace app::fatal
