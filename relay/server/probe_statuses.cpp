/*
 * Awaits one status pass per interval tick in an endless loop; a pass must finish before the next
 * tick is awaited, so passes here never overlap.
 */
#include "base/async/interval.hpp"
#include "relay/server/background_tasks.hpp"
#include "relay/state/statuses.hpp"

namespace relay::server {

boost::asio::awaitable<void> probe_statuses(std::shared_ptr<state::Statuses> statuses,
                                            std::chrono::milliseconds period) {
  base::async::Interval ticks(co_await boost::asio::this_coro::executor, period);
  for (;;) {
    co_await ticks.tick();
    co_await statuses->probe_pass();
  }
}

}  // namespace relay::server
