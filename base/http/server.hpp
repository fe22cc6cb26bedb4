#pragma once
// The server core: serves a router on a listener, one coroutine per connection, until the stop
// trigger fires (or its sender is dropped). Then it accepts nothing more, closes connections that wait
// idle between requests, lets a request in progress finish (its answer says "connection: close"),
// and ends once every connection has ended; WebSocket sessions run on until they end by themselves.
// Aborting the serve coroutine ends every connection at once and returns when all have unwound.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <limits>
#include <memory>
#include <string_view>
#include <variant>

#include "base/async/oneshot.hpp"
#include "base/http/listener.hpp"
#include "base/http/router.hpp"

namespace base::http {

struct Timings {
  // From the first byte of a request to the end of its header.
  std::chrono::milliseconds header_read = std::chrono::seconds(30);
  // How long a new connection may wait before it sends its first byte.
  std::chrono::milliseconds first_byte = std::chrono::seconds(10);
  // How long a connection may wait for the first byte of its next request.
  std::chrono::milliseconds keep_alive_idle = std::chrono::seconds(60);
  std::chrono::milliseconds body_read = std::chrono::minutes(2);
  std::chrono::milliseconds write = std::chrono::minutes(2);
  // After an answer given without reading the request to its end, how long the rest is drained before
  // the socket closes, so the client reads the answer instead of a reset.
  std::chrono::milliseconds linger = std::chrono::seconds(2);
};

// How many connections one listener holds at once, in two counts. Connections that are not WebSocket
// sessions: at most `open`, and never more than a quarter of the process's descriptor limit, so that
// connections which send nothing cannot take the descriptors that the other listener, the daemon links
// and files need. At the limit, the oldest connection that has not sent a whole request header is
// closed for the newcomer; when every connection is inside a request, the newcomer is closed.
// WebSocket sessions are counted apart, so that open sessions never keep out /health or a device's
// ordinary request: at most `sessions`, and never more than another quarter of the descriptor limit.
// An upgrade beyond it is answered 503 with kTooManySessionsText.
struct ConnectionLimits {
  std::size_t open = 512;
  std::size_t sessions = std::numeric_limits<std::size_t>::max();
};

inline constexpr std::string_view kTooManySessionsText = "too many WebSocket sessions are open";

using StopReceiver = base::async::OneShotReceiver<std::monostate>;
using StopSender = base::async::OneShotSender<std::monostate>;

boost::asio::awaitable<void> serve(Listener listener, std::shared_ptr<const Router> router, StopReceiver stop,
                                   Timings timings = {}, ConnectionLimits limits = {});

}  // namespace base::http
