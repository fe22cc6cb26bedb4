#pragma once
// Wakes waiting coroutines. notify_one wakes the oldest waiter, or, when nobody waits, keeps one permit
// that the next notified() takes at once; notify_waiters wakes everyone waiting now and keeps nothing.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>

#include "base/async/detail/wait_queue.hpp"

namespace base::async {

class Notify {
 public:
  Notify() = default;
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  boost::asio::awaitable<void> notified();
  // As notified(), but gives up at `deadline`: false then. A wake that reached the waiter before the
  // deadline counts, even when the waiter runs again only after it.
  boost::asio::awaitable<bool> notified_until(std::chrono::steady_clock::time_point deadline);
  void notify_one();
  void notify_waiters();

 private:
  std::function<bool()> woken();

  detail::WaitQueue queue_;
  bool permit_ = false;           // guarded by queue_
  std::uint64_t generation_ = 0;  // guarded by queue_; counts notify_waiters calls
};

}  // namespace base::async
