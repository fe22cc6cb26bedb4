#include "base/async/blocking.hpp"
#include "base/log.hpp"
#include "relay/state/relay_state.hpp"

namespace relay::state {

boost::asio::awaitable<void> RelayState::broadcast_status_if_changed_async() {
  // Off the async threads: the process probe runs external commands. Forgetting the cached snapshot
  // makes every pass rest on processes probed in that pass.
  auto table = co_await base::async::run_blocking(base::async::blocking_pool(), [this] {
    process_cache.lock()->taken.reset();
    return session_statuses();
  });
  if (!table) {
    base::log::get("pelorin_relay::state")->warn("status probe failed: {}", table.error().message);
    co_return;
  }
  publish_status_if_changed(std::move(*table));
}

}  // namespace relay::state
