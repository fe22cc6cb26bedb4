/*
 * Keeps one flag under the wait queue's lock; whoever turns it true gets the Guard that later
 * clears it.
 */
#include "base/async/mutex.hpp"

namespace base::async {

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    unlock();
    mutex_ = std::exchange(other.mutex_, nullptr);
  }
  return *this;
}

void AsyncMutex::Guard::unlock() {
  // Clearing the pointer first makes a repeated unlock do nothing.
  if (auto* mutex = std::exchange(mutex_, nullptr)) mutex->release();
}

boost::asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  co_await queue_.wait([this] { return !std::exchange(locked_, true); });
  co_return Guard(this);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  if (queue_.locked([this] { return std::exchange(locked_, true); })) return std::nullopt;
  return Guard(this);
}

bool AsyncMutex::is_locked() const {
  return queue_.locked([this] { return locked_; });
}

void AsyncMutex::release() {
  // A parked waiter sets the flag again within this settle, so try_lock cannot slip in ahead.
  queue_.settle([this] { locked_ = false; });
}

}  // namespace base::async
