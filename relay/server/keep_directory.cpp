#include "base/async/deadline.hpp"
#include "base/log.hpp"
#include "relay/server/background_tasks.hpp"
#include "relay/state/relay_state.hpp"

namespace relay::server {

boost::asio::awaitable<void> keep_directory(std::shared_ptr<state::RelayState> state, std::chrono::milliseconds pause) {
  for (;;) {
    if (!state->has_directory_snapshot() || state->topic_invalid("directory")) {
      if (auto refreshed = co_await state->refresh_directory(); !refreshed)
        base::log::get("pelorin_relay::server")->debug("directory subscribe: {}", refreshed.error().diagnostic());
    }
    co_await base::async::sleep_for(pause);
  }
}

}  // namespace relay::server
