#pragma once
// The relay as the coding service runs it: served on its bound TCP listener from start-up, and stopped
// in order at shutdown, the agent daemon with it unless the agents are to be kept.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string>

#include "base/async/task.hpp"
#include "base/http/listener.hpp"
#include "base/http/server.hpp"
#include "relay/state/relay_state.hpp"

namespace app::service {

class RelayRun {
 public:
  // Marks the relay ready and serves its route table on the listener; fails only with a fault of the table.
  static std::expected<RelayRun, std::string> serve(boost::asio::any_io_executor executor,
                                                    std::shared_ptr<relay::state::RelayState> relay,
                                                    base::http::Listener listener);

  // Ends the relay's serving and, unless `keep_agents`, shuts the agent daemon down.
  boost::asio::awaitable<void> shutdown(bool keep_agents);

 private:
  RelayRun(std::shared_ptr<relay::state::RelayState> relay, base::http::StopSender stop, base::async::TaskHandle task)
      : relay_(std::move(relay)), stop_(std::move(stop)), task_(std::move(task)) {}
  std::shared_ptr<relay::state::RelayState> relay_;
  base::http::StopSender stop_;
  base::async::TaskHandle task_;
};

}  // namespace app::service
