#pragma once
// The update check that the menu's "Check for Updates…" starts: it tells the user the outcome in dialogs
// titled "Software Update" and never waits for the user. An offer's "Install and Restart" starts the
// installation as a task of its own, whose failure is one more dialog; "Later" does nothing.
#include <boost/asio/awaitable.hpp>

#include <string>

#include "app/updates/settings.hpp"
#include "app/updates/updater.hpp"
#include "mac/gui/application.hpp"

namespace app::updates {

inline constexpr const char* kDialogTitle = "Software Update";

// "pelorin sh {} is available; you have {}. Running agents keep working through the restart." and, when
// there are notes, a blank line and the notes.
std::string offer_message(const Offer& offer);

boost::asio::awaitable<void> interactive_check(mac::gui::ApplicationRef application, Settings settings = build_settings());

}  // namespace app::updates
