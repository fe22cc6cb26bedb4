#pragma once
// A wake-all signal for the background tasks: a wake ends every wait in progress at once, and one that
// comes while nobody waits is not kept. Each wait is a timer of its own that a wake cancels on the
// waiter's executor, so cancelling the waiting task simply ends its timer wait.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <list>
#include <memory>

#include "base/sync/locked.hpp"

namespace app::service {

class WakeSignal {
 public:
  // Until the wake (true) or the time has passed (false), whichever comes first.
  boost::asio::awaitable<bool> wait_for(std::chrono::steady_clock::duration limit);
  boost::asio::awaitable<void> wait();
  void wake();

 private:
  struct Waiter {
    explicit Waiter(const boost::asio::any_io_executor& executor) : timer(executor) {}
    boost::asio::steady_timer timer;
    bool woken = false;  // on the timer's executor
  };
  base::sync::Locked<std::list<std::weak_ptr<Waiter>>> waiting_{"wake waiters"};
};

}  // namespace app::service
