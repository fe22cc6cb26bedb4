#pragma once
// The desktop half of "open this chat in the desktop app": once a period it takes the chats that coding
// clients asked to show and switches the main window to each in turn. Its polls also tell the service
// that a desktop is there. A failed poll is dropped; ids taken while there is no main window are lost.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>

#include "app/shell/app_handle.hpp"

namespace app::desktop {
class Backend;
}

namespace app::desktop::backend {

// Ends once the back end is gone; holds it strongly only during one poll.
boost::asio::awaitable<void> desktop_bridge(std::weak_ptr<Backend> backend, shell::SharedAppHandle app,
                                            std::chrono::steady_clock::duration period);

}  // namespace app::desktop::backend
