// The supervisor of the current daemon: probes it after every pause, closes and ends it once it has not
// answered for too long, and looks for a daemon again with growing pauses while none can be reached.
#include <algorithm>
#include <chrono>

#include "base/async/deadline.hpp"
#include "pi/agentd/process_control.hpp"
#include "pi/manager/rpc_manager.hpp"

namespace asio = boost::asio;

namespace pi {

asio::awaitable<void> RpcManager::supervise(std::shared_ptr<RpcManager> self, agentd::SharedClient client) {
  using Clock = std::chrono::steady_clock;
  const manager::Timings& timings = self->timings_;
  for (;;) {
    auto last_good = Clock::now();
    while (!client->closed()) {
      if (self->stopped_) co_return;
      co_await base::async::sleep_for(timings.probe_pause);
      if (self->stopped_) co_return;
      if (client->closed()) break;
      if (co_await client->call(std::string("agentd.info"), nlohmann::json::object(), timings.probe_deadline)) {
        last_good = Clock::now();
        continue;
      }
      if (Clock::now() - last_good < timings.hung_after) continue;
      auto start = co_await self->start_lock_.lock();
      if (self->stopped_) co_return;
      co_await client->close();
      (void)co_await agentd::terminate(client->hello().pid, client->config().timings);
    }
    for (std::size_t pause = 0;; pause = std::min(pause + 1, timings.restart_pauses.size() - 1)) {
      if (self->stopped_) co_return;
      co_await base::async::sleep_for(timings.restart_pauses[pause]);
      if (self->stopped_) co_return;
      if (auto found = co_await self->current()) {
        client = std::move(*found);
        break;
      }
    }
  }
}

}  // namespace pi
