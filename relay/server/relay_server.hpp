#pragma once
// The relay brought to life inside the coding service: ready at once, its route table served on the
// bound listener, and the background tasks that keep the relay state in step with the agent daemon,
// the previous-version hosts and the idle clean-ups. The coding service keeps the handle while it runs
// and hands it to shutdown when it stops.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/async/task.hpp"
#include "base/env/environment.hpp"
#include "base/http/listener.hpp"
#include "base/http/router.hpp"
#include "base/http/server.hpp"
#include "relay/browser/timings.hpp"

namespace base::async {
template <class T>
class Watch;
}

namespace relay::state {
class RelayState;
}

namespace relay::server {

struct ServeTimings {
  std::chrono::milliseconds directory_check{1'000};
  std::chrono::milliseconds status_period{1'000};
  std::chrono::milliseconds memory_check{10'000};
  browser::IdleTimings browser_idle{};
  base::http::Timings http{};
  // Not a wait: how many connections the listener holds at once, beside its waits.
  base::http::ConnectionLimits connections{};
};

// The waits of the shutdown that are its own; the session manager's (start lock, daemon shutdown) and
// the previous-version hosts' (their hand-back) are in their own timings.
struct ShutdownTimings {
  // /bin/kill and a recorder killed with SIGKILL could each wait on a process stuck in the kernel;
  // bounded, such a process is given up, and the service still exits.
  std::chrono::milliseconds kill_command{5'000};
  std::chrono::milliseconds recorder_exit{20'000};
  std::chrono::milliseconds recorder_reap{5'000};
  std::chrono::milliseconds stream_kill{120'000};
  std::chrono::milliseconds browser_close{3'000};
  int browser_checks = 20;
  std::chrono::milliseconds browser_check_pause{100};
  std::chrono::milliseconds server_task{2'000};
  // How long the aborted background tasks may take to unwind.
  std::chrono::milliseconds background_tasks{5'000};
};

struct RelayServer {
  // Sending, or dropping it unsent, stops the listener from accepting.
  std::optional<base::http::StopSender> shutdown_tx;
  base::async::TaskHandle server_task;
  // The background tasks in the order they started.
  std::vector<base::async::TaskHandle> tasks;
  // How many of the tasks above and the server task still run.
  std::shared_ptr<base::async::Watch<std::size_t>> running;
  std::optional<boost::asio::ip::tcp::endpoint> local_addr;
  std::shared_ptr<state::RelayState> state;
  ShutdownTimings shutdown_timings{};
  // The environment of the programs the shutdown runs, and whose PATH it searches for npx; empty:
  // the children's usual environment.
  std::function<base::env::Environment()> child_environment;

  // Starts every task on `executor` and returns at once; the relay reports ready from here on. A route
  // table that cannot be built is a fault of the program and ends it. `outermost`, when given, wraps the
  // whole table and sees each request first.
  static RelayServer serve(boost::asio::any_io_executor executor, std::shared_ptr<state::RelayState> state,
                           base::http::Listener listener, ServeTimings timings = {},
                           base::http::Middleware outermost = {});

  // Starts `task` on `executor` and counts it in `running` (made at the first) while it runs, so that
  // the shutdown waits for its end.
  base::async::TaskHandle spawn_counted(boost::asio::any_io_executor executor, boost::asio::awaitable<void> task);

  // Ends everything the relay started, in a fixed order; `keep_agents` leaves the agent daemons and
  // a browser that still shows chat pages running for the next service. Never fails, reports nothing.
  static boost::asio::awaitable<void> shutdown(RelayServer server, bool keep_agents);

  RelayServer() = default;
  RelayServer(RelayServer&&) noexcept = default;
  RelayServer& operator=(RelayServer&&) noexcept = default;
  // A handle dropped without shutdown stops the listener (through shutdown_tx) but leaves the tasks
  // running, as the coding service relies on.
  ~RelayServer();
};

}  // namespace relay::server
