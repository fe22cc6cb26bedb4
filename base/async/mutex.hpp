#pragma once
// A mutex that a coroutine may hold across co_await. Waiters get the lock in the order they asked;
// a waiter that is cancelled leaves the line without taking it.
#include <boost/asio/awaitable.hpp>

#include <optional>

#include "base/async/detail/wait_queue.hpp"

namespace base::async {

class AsyncMutex {
 public:
  // Holds the lock until dropped or unlocked.
  class Guard {
   public:
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept;
    ~Guard() { unlock(); }
    void unlock();

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
    AsyncMutex* mutex_;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  boost::asio::awaitable<Guard> lock();
  std::optional<Guard> try_lock();
  bool is_locked() const;

 private:
  void release();
  detail::WaitQueue queue_;
  bool locked_ = false;  // guarded by queue_
};

}  // namespace base::async
