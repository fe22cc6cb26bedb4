#pragma once
// Bringing a window forward: through the window manager when it offers _NET_ACTIVE_WINDOW, else by
// raising its top-level window and giving it the input focus ourselves.
#include "mac/x11/connection.hpp"
#include "mac/x11/top_levels.hpp"

namespace mac::x11 {

// False when the server refused.
bool raise_window(Connection::Held& held, const TopLevel& window);

}  // namespace mac::x11
