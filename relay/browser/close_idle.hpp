#pragma once
// The idle browser clean-up task. It starts by finding again a browser that an earlier relay left
// running, so that the chats' saved pages come back without a launch; the closing of idle pages and of
// an empty browser on each tick is not built yet, so a tick finds nothing to do.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>

namespace relay::browser {

class BrowserService;

// A pass per period, the first at once; never ends by itself.
boost::asio::awaitable<void> close_idle(std::shared_ptr<BrowserService> browser, std::chrono::milliseconds period);

}  // namespace relay::browser
