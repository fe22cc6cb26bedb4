#include "base/async/notify.hpp"

#include <functional>
#include <optional>
#include <utility>

namespace base::async {

// Takes the permit, or sees a notify_waiters since its first look; runs under the queue's lock.
std::function<bool()> Notify::woken() {
  return [this, generation = std::optional<std::uint64_t>()]() mutable {
    if (!generation) generation = generation_;
    if (*generation != generation_) return true;
    return std::exchange(permit_, false);
  };
}

boost::asio::awaitable<void> Notify::notified() { co_await queue_.wait(woken()); }

boost::asio::awaitable<bool> Notify::notified_until(std::chrono::steady_clock::time_point deadline) {
  co_return co_await queue_.wait_until(woken(), deadline);
}

void Notify::notify_one() {
  // The oldest waiter takes the permit; when nobody waits it stays for the next notified().
  queue_.settle([this] { permit_ = true; });
}

void Notify::notify_waiters() {
  queue_.settle([this] { ++generation_; });
}

}  // namespace base::async
