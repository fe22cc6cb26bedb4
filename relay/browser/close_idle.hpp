#pragma once
// Closes the browser pages of chats that stayed idle. The browser pages are not run on this machine
// yet, so a tick finds nothing to close.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>

namespace relay::browser {

class BrowserService;

// A pass per period, the first at once; never ends by itself.
boost::asio::awaitable<void> close_idle(std::shared_ptr<BrowserService> browser, std::chrono::milliseconds period);

}  // namespace relay::browser
