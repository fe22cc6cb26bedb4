#include "app/service/relay_run.hpp"

#include <variant>

namespace app::service {

RelayRun RelayRun::serve(boost::asio::any_io_executor executor, std::shared_ptr<relay::state::RelayState> relay,
                         base::http::Listener listener) {
  relay->set_ready(true, "");
  // The relay's own routes are not in this table yet: until they are, the port answers 404.
  auto router = std::make_shared<const base::http::Router>();
  auto [stop, stopped] = base::async::oneshot<std::monostate>();
  auto task = base::async::spawn(executor, base::http::serve(std::move(listener), std::move(router), std::move(stopped)));
  return RelayRun(std::move(relay), std::move(stop), std::move(task));
}

boost::asio::awaitable<void> RelayRun::shutdown(bool keep_agents) {
  stop_.send(std::monostate{});
  co_await task_.join();
  co_await relay_->rpc->stop(keep_agents);
}

}  // namespace app::service
