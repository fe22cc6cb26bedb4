/*
 * Runs an endless loop on the caller's executor that awaits one interval tick after another.
 */
#include "relay/boat/stop_idle.hpp"

#include "base/async/interval.hpp"

namespace relay::boat {

boost::asio::awaitable<void> stop_idle(std::shared_ptr<BoatService>, std::chrono::milliseconds period) {
  base::async::Interval ticks(co_await boost::asio::this_coro::executor, period);
  for (;;) co_await ticks.tick();
}

}  // namespace relay::boat
