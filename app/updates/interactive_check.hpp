#pragma once
// The update check that the menu's "Check for Updates…" starts: it tells the user the outcome in dialogs
// titled "Software Update" and never waits for the user.
#include <boost/asio/awaitable.hpp>

#include "mac/gui/application.hpp"

namespace app::updates {

inline constexpr const char* kDialogTitle = "Software Update";

boost::asio::awaitable<void> interactive_check(mac::gui::ApplicationRef application);

}  // namespace app::updates
