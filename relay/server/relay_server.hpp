#pragma once
// The relay brought to life inside the coding service: ready at once, its route table served on the
// bound listener, and the background tasks that keep the relay state in step with the agent daemon,
// the previous-version hosts and the idle clean-ups. The coding service keeps the handle while it runs
// and hands it to shutdown when it stops.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "base/async/task.hpp"
#include "base/http/listener.hpp"
#include "base/http/server.hpp"

namespace relay::state {
class RelayState;
}

namespace relay::server {

struct ServeTimings {
  std::chrono::milliseconds directory_check{1'000};
  std::chrono::milliseconds status_period{1'000};
  std::chrono::milliseconds boat_idle_period{60'000};
  std::chrono::milliseconds browser_idle_period{30'000};
  base::http::Timings http{};
};

struct RelayServer {
  // Sending, or dropping it unsent, stops the listener from accepting.
  std::optional<base::http::StopSender> shutdown_tx;
  base::async::TaskHandle server_task;
  // The background tasks in the order they started.
  std::vector<base::async::TaskHandle> tasks;
  std::optional<boost::asio::ip::tcp::endpoint> local_addr;
  std::shared_ptr<state::RelayState> state;

  // Starts every task on `executor` and returns at once; the relay reports ready from here on. A route
  // table that cannot be built is a fault of the program and ends it.
  static RelayServer serve(boost::asio::any_io_executor executor, std::shared_ptr<state::RelayState> state,
                           base::http::Listener listener, ServeTimings timings = {});

  RelayServer() = default;
  RelayServer(RelayServer&&) noexcept = default;
  RelayServer& operator=(RelayServer&&) noexcept = default;
  // A handle dropped without shutdown stops the listener (through shutdown_tx) but leaves the tasks
  // running, as the coding service relies on.
  ~RelayServer();
};

}  // namespace relay::server
