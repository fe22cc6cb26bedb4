/*
 * Hands a listener, a shared route table, a stop signal and the timing and connection limits to
 * the HTTP server and stays suspended until serving ends.
 */
#include "relay/server/background_tasks.hpp"

namespace relay::server {

boost::asio::awaitable<void> serve_listener(base::http::Listener listener, std::shared_ptr<const base::http::Router> table,
                                            base::http::StopReceiver stop, base::http::Timings timings,
                                            base::http::ConnectionLimits limits) {
  co_await base::http::serve(std::move(listener), std::move(table), std::move(stop), timings, limits);
}

}  // namespace relay::server
