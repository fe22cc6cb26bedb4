#include "relay/browser/close_idle.hpp"

#include <boost/asio/this_coro.hpp>

#include "base/async/interval.hpp"
#include "relay/browser/service.hpp"

namespace relay::browser {

boost::asio::awaitable<void> close_idle(std::shared_ptr<BrowserService> browser, std::chrono::milliseconds period) {
  // Whatever the outcome: without a browser to adopt there is nothing to clean up yet.
  (void)co_await browser->launch(false);
  base::async::Interval ticks(co_await boost::asio::this_coro::executor, period);
  for (;;) co_await ticks.tick();
}

}  // namespace relay::browser
