#include "base/async/interval.hpp"
#include "relay/server/background_tasks.hpp"
#include "relay/state/relay_state.hpp"

namespace relay::server {

boost::asio::awaitable<void> probe_statuses(std::shared_ptr<state::RelayState> state, std::chrono::milliseconds period) {
  base::async::Interval ticks(co_await boost::asio::this_coro::executor, period);
  for (;;) {
    co_await ticks.tick();
    co_await state->broadcast_status_if_changed_async();
  }
}

}  // namespace relay::server
