#pragma once
// The connections a server has open, so that a stop can reach each one on its own strand.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "base/async/watch.hpp"
#include "base/http/detail/stream.hpp"
#include "base/http/peer.hpp"
#include "base/http/router.hpp"
#include "base/http/server.hpp"

namespace base::http::detail {

// One connection's handles. Every member but the atomic ones is used on the connection's strand only.
struct ConnectionControl {
  boost::asio::any_io_executor strand;
  boost::asio::cancellation_signal signal;
  bool done = false;
  bool idle = false;                  // waiting for the first byte of a request
  std::function<void()> cancel_wait;  // ends the idle wait
  std::function<void()> close_socket;
  std::function<bool()> bytes_waiting;  // sent by the peer, not read yet
  std::atomic<bool> awaiting_header{true};  // no whole request header yet: it may be dropped for room
  std::atomic<bool> dropping{false};
  bool session = false;  // upgraded to a WebSocket session; guarded by the set's mutex
};

class ConnectionSet : public std::enable_shared_from_this<ConnectionSet> {
 public:
  explicit ConnectionSet(ConnectionLimits limits) : limits_(limits) {}

  void start(Socket socket, Peer peer, std::shared_ptr<const Router> router, const Timings& timings);

  // Below the limit of connections that are not sessions there is room. At the limit, the oldest
  // connection that waits for a request header is closed to make room; false when every such
  // connection is inside a request.
  bool make_room();
  // Closes the oldest connection that waits for a request header; false when there is none.
  bool drop_oldest_waiting();
  // Counts the connection as a WebSocket session from now on, when the sessions' limit leaves room
  // for one more; false when it does not.
  bool open_session(ConnectionControl& control);

  bool stopping() const { return stopping_.load(); }
  // Idle connections close now, the others after their request in progress.
  void stop_gracefully();
  // Every connection's coroutine is cancelled and its socket closed.
  void abort_all();
  boost::asio::awaitable<void> wait_empty();

 private:
  void each(const std::function<void(ConnectionControl&)>& action);
  void remove(std::uint64_t number);

  const ConnectionLimits limits_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::uint64_t started_ = 0;                                        // guarded by mutex_
  std::size_t sessions_ = 0;                                         // guarded by mutex_
  std::map<std::uint64_t, std::shared_ptr<ConnectionControl>> live_;  // by start order; guarded by mutex_
  base::async::Watch<std::size_t> count_{0};
};

}  // namespace base::http::detail
