#pragma once
// The installation that `install_update` and the menu's "Install and Restart" run: the manifest is
// checked again (nothing is carried over from an earlier check), the offered package downloaded,
// verified and installed, the coding service asked to restart keeping its agents, and the application
// restarted, which starts the new executable.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string>

#include "app/updates/settings.hpp"
#include "mac/gui/application.hpp"

namespace app::desktop {
class Backend;
}

namespace app::updates {

inline constexpr std::string_view kUpToDate = "pelorin sh is up to date";

boost::asio::awaitable<std::expected<void, std::string>> install(mac::gui::ApplicationRef application,
                                                                 std::shared_ptr<desktop::Backend> backend, Settings settings);

}  // namespace app::updates
