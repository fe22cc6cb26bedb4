/*
 * Starts serving the relay as a spawned task and later ends it in a fixed order, through a stop
 * signal and the task's handle.
 */
#include "app/service/relay_run.hpp"

#include <variant>

#include "relay/server/router.hpp"

namespace app::service {

std::expected<RelayRun, std::string> RelayRun::serve(boost::asio::any_io_executor executor,
                                                     std::shared_ptr<relay::state::RelayState> relay,
                                                     base::http::Listener listener) {
  auto table = relay::server::router(relay);
  if (!table) return std::unexpected(std::move(table.error()));
  // Set after the table is known to be good and before serving starts, so the first request
  // already meets a ready relay.
  relay->set_ready(true, "");
  auto router = std::make_shared<const base::http::Router>(std::move(*table));
  auto [stop, stopped] = base::async::oneshot<std::monostate>();
  auto task = base::async::spawn(executor, base::http::serve(std::move(listener), std::move(router), std::move(stopped)));
  return RelayRun(std::move(relay), std::move(stop), std::move(task));
}

boost::asio::awaitable<void> RelayRun::shutdown(bool keep_agents) {
  // The signal must precede the join, which waits for serving to end; the agent link stops last,
  // when no serving task needs it.
  stop_.send(std::monostate{});
  co_await task_.join();
  co_await relay_->rpc->stop(keep_agents);
}

}  // namespace app::service
