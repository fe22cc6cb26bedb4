#pragma once
// The parking place behind every primitive of base/async. The owner keeps its state under the queue's
// lock, so checking a condition and parking happen at once and no wake is lost in between.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace base::async::detail {

class WaitQueue {
 public:
  WaitQueue();
  ~WaitQueue();
  WaitQueue(const WaitQueue&) = delete;
  WaitQueue& operator=(const WaitQueue&) = delete;

  // Waits until `try_take` answers true. It runs under the queue's lock: at once, and then each time a
  // `settle` reaches this waiter. A cancelled wait leaves the queue and throws operation_aborted.
  // Wakes may come from any thread. A cancellation, as for any Asio operation, must not run while the
  // waiting coroutine resumes, since the resumed coroutine frees the handler in its cancellation slot:
  // with_deadline and TaskHandle send theirs on the strand the waiting coroutine runs on.
  boost::asio::awaitable<void> wait(std::function<bool()> try_take);

  // As `wait`, but gives up at `deadline`: false when the deadline came first. Cheaper than bounding a
  // wait with with_deadline, since only a timer on the waiting coroutine's strand is added.
  boost::asio::awaitable<bool> wait_until(std::function<bool()> try_take, std::chrono::steady_clock::time_point deadline);

  // Runs `change` under the lock, then ends every parked wait whose `try_take` now succeeds, oldest first.
  void settle(const std::function<void()>& change);

  // Runs `read` under the lock, for a look at the owner's state without waiting.
  template <class F>
  decltype(auto) locked(F&& read) const {
    std::lock_guard lock(mutex());
    return read();
  }

  struct State;  // defined by the implementation

 private:
  std::mutex& mutex() const;
  std::shared_ptr<State> state_;
};

}  // namespace base::async::detail
