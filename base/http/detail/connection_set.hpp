#pragma once
// The connections a server has open, so that a stop can reach each one on its own strand.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include <atomic>
#include <cstddef>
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

// One connection's handles. Every member is used on the connection's strand only.
struct ConnectionControl {
  boost::asio::any_io_executor strand;
  boost::asio::cancellation_signal signal;
  bool done = false;
  bool idle = false;                  // waiting for the first byte of a request
  std::function<void()> cancel_wait;  // ends the idle wait
  std::function<void()> close_socket;
};

class ConnectionSet : public std::enable_shared_from_this<ConnectionSet> {
 public:
  void start(Socket socket, Peer peer, std::shared_ptr<const Router> router, const Timings& timings);

  bool stopping() const { return stopping_.load(); }
  // Idle connections close now, the others after their request in progress.
  void stop_gracefully();
  // Every connection's coroutine is cancelled and its socket closed.
  void abort_all();
  boost::asio::awaitable<void> wait_empty();

 private:
  void each(const std::function<void(ConnectionControl&)>& action);
  void remove(const ConnectionControl* control);

  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::map<const ConnectionControl*, std::shared_ptr<ConnectionControl>> live_;  // guarded by mutex_
  base::async::Watch<std::size_t> count_{0};
};

}  // namespace base::http::detail
