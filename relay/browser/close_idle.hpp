#pragma once
// Closes the browser pages of chats that stayed idle. The browser pages are not run on this machine
// yet, so a tick finds nothing to close.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>

namespace relay::state {
class RelayState;
}

namespace relay::browser {

// A pass per period, the first at once; never ends by itself.
boost::asio::awaitable<void> close_idle(std::shared_ptr<state::RelayState> state, std::chrono::milliseconds period);

}  // namespace relay::browser
