#include "relay/browser/close_idle.hpp"

#include "base/async/interval.hpp"

namespace relay::browser {

boost::asio::awaitable<void> close_idle(std::shared_ptr<BrowserService>, std::chrono::milliseconds period) {
  base::async::Interval ticks(co_await boost::asio::this_coro::executor, period);
  for (;;) co_await ticks.tick();
}

}  // namespace relay::browser
