#pragma once
// A bounded channel where every receiver sees every value sent after it subscribed. The channel keeps
// the last `capacity` values; a receiver that falls further behind is told how many it missed
// (`lagged`) and goes on with the oldest value still kept. Senders never wait.
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <utility>

#include "base/async/detail/wait_queue.hpp"

namespace base::async {

struct BroadcastError {
  enum class Kind { lagged, closed };
  Kind kind;
  std::uint64_t missed = 0;  // for lagged: the values this receiver will never see
};

template <class T>
class BroadcastReceiver;

namespace detail {
template <class T>
struct BroadcastState {
  explicit BroadcastState(std::size_t capacity) : capacity(capacity == 0 ? 1 : capacity) {}
  WaitQueue queue;
  const std::size_t capacity;
  std::deque<T> kept;           // guarded by queue
  std::uint64_t first_kept = 0;  // guarded by queue; position of kept.front()
  std::uint64_t next = 0;        // guarded by queue; position of the next value sent
  std::size_t receivers = 0;     // guarded by queue
  bool closed = false;           // guarded by queue
};
}  // namespace detail

template <class T>
class Broadcast {
 public:
  explicit Broadcast(std::size_t capacity) : state_(std::make_shared<detail::BroadcastState<T>>(capacity)) {}

  // Returns the number of receivers the value reached; a closed channel drops it and answers 0.
  std::size_t send(T value) {
    std::size_t reached = 0;
    state_->queue.settle([&] {
      auto& s = *state_;
      if (s.closed) return;
      s.kept.push_back(std::move(value));
      ++s.next;
      if (s.kept.size() > s.capacity) {
        s.kept.pop_front();
        ++s.first_kept;
      }
      reached = s.receivers;
    });
    return reached;
  }

  // Receivers drain what is kept and then see `closed`.
  void close() {
    state_->queue.settle([&] { state_->closed = true; });
  }

  BroadcastReceiver<T> subscribe() const { return BroadcastReceiver<T>(state_); }

 private:
  std::shared_ptr<detail::BroadcastState<T>> state_;
};

template <class T>
class BroadcastReceiver {
 public:
  BroadcastReceiver(BroadcastReceiver&& other) noexcept
      : state_(std::move(other.state_)), position_(other.position_) {}
  BroadcastReceiver& operator=(BroadcastReceiver&&) = delete;
  ~BroadcastReceiver() {
    if (state_) state_->queue.locked([&] { --state_->receivers; });
  }

  boost::asio::awaitable<std::expected<T, BroadcastError>> receive() {
    auto state = state_;
    co_await state->queue.wait([&] { return position_ < state->next || state->closed; });
    co_return state->queue.locked([&]() -> std::expected<T, BroadcastError> {
      auto& s = *state;
      if (position_ < s.first_kept) {
        const std::uint64_t missed = s.first_kept - position_;
        position_ = s.first_kept;
        return std::unexpected(BroadcastError{BroadcastError::Kind::lagged, missed});
      }
      if (position_ == s.next) return std::unexpected(BroadcastError{BroadcastError::Kind::closed});
      return s.kept[position_++ - s.first_kept];
    });
  }

 private:
  friend class Broadcast<T>;
  explicit BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> state) : state_(std::move(state)) {
    position_ = state_->queue.locked([&] {
      ++state_->receivers;
      return state_->next;
    });
  }
  std::shared_ptr<detail::BroadcastState<T>> state_;
  std::uint64_t position_;
};

}  // namespace base::async
