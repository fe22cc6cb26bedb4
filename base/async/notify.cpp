#include "base/async/notify.hpp"

#include <optional>

namespace base::async {

boost::asio::awaitable<void> Notify::notified() {
  std::optional<std::uint64_t> generation;
  co_await queue_.wait([this, generation]() mutable {
    if (!generation) generation = generation_;
    if (*generation != generation_) return true;
    return std::exchange(permit_, false);
  });
}

void Notify::notify_one() {
  // The oldest waiter takes the permit; when nobody waits it stays for the next notified().
  queue_.settle([this] { permit_ = true; });
}

void Notify::notify_waiters() {
  queue_.settle([this] { ++generation_; });
}

}  // namespace base::async
