/*
 * Polls without end, sleeping after each pass whether it succeeded or not, so a failing daemon is
 * asked again at the set pace instead of in a tight loop.
 */
#include "base/async/deadline.hpp"
#include "base/log.hpp"
#include "relay/server/background_tasks.hpp"
#include "relay/state/directory.hpp"
#include "relay/state/topics.hpp"

namespace relay::server {

boost::asio::awaitable<void> keep_directory(std::shared_ptr<state::Directory> directory,
                                            std::shared_ptr<state::Topics> topics, std::chrono::milliseconds pause) {
  for (;;) {
    // The live event loop invalidates this topic on "agentd_up", which brings a refresh on the
    // next pass.
    if (!directory->has_snapshot() || topics->invalid("directory")) {
      if (auto refreshed = co_await directory->refresh(); !refreshed)
        base::log::get("pelorin_relay::server")->debug("directory subscribe: {}", refreshed.error().diagnostic());
    }
    co_await base::async::sleep_for(pause);
  }
}

}  // namespace relay::server
