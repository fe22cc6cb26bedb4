#include "app/updates/interactive_check.hpp"

#include <string>

namespace app::updates {

// This build has no updater yet: the check fails the way any failed check is shown.
boost::asio::awaitable<void> interactive_check(mac::gui::ApplicationRef application) {
  application.on_main_thread([](mac::gui::Application& shell) {
    shell.dialogs().message({.title = kDialogTitle,
                             .message = "pelorin sh could not check for updates: this build has no update source",
                             .kind = mac::gui::MessageKind::error},
                            nullptr);
  });
  co_return;
}

}  // namespace app::updates
