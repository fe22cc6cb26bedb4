#pragma once
// The idle browser clean-up task. It starts by finding again a browser that an earlier relay left
// running, so that the chats' saved pages come back without a launch. Then, on every tick, it closes
// the pages nobody has used or watched for the page limit, and the browser itself once it has had no
// page for the browser limit, deleting state.json so that no later relay tries to adopt its pages. A
// tick missed while the task was busy is skipped.
#include <boost/asio/awaitable.hpp>

#include <memory>

#include "relay/browser/timings.hpp"

namespace relay::browser {

class BrowserService;

// The first tick at once; never ends by itself.
boost::asio::awaitable<void> close_idle(std::shared_ptr<BrowserService> browser, IdleTimings timings);

}  // namespace relay::browser
