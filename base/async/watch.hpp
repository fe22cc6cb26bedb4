#pragma once
// One value that many coroutines watch. Every copy of a Watch shares the value; a receiver waits until
// the value changes after it last looked, and may skip intermediate values: it always sees the latest.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <utility>

#include "base/async/detail/wait_queue.hpp"

namespace base::async {

template <class T>
class WatchReceiver;

namespace detail {
template <class T>
struct WatchState {
  explicit WatchState(T initial) : value(std::move(initial)) {}
  WaitQueue queue;
  T value;                    // guarded by queue
  std::uint64_t version = 0;  // guarded by queue; counts changes
};
}  // namespace detail

template <class T>
class Watch {
 public:
  explicit Watch(T initial) : state_(std::make_shared<detail::WatchState<T>>(std::move(initial))) {}

  T get() const {
    return state_->queue.locked([&] { return state_->value; });
  }
  void set(T value) {
    modify([&](T& current) { current = std::move(value); });
  }
  // Changes the value in place under the lock; `change` must not block.
  template <class F>
  void modify(F&& change) {
    state_->queue.settle([&] {
      change(state_->value);
      ++state_->version;
    });
  }
  // Changes the value in place under the lock when `change` answers true; only such a change counts,
  // wakes the receivers, and makes this answer true. `change` must not block.
  template <class F>
  bool modify_if(F&& change) {
    bool changed = false;
    state_->queue.settle([&] {
      changed = change(state_->value);
      if (changed) ++state_->version;
    });
    return changed;
  }
  // A receiver that counts the current value as seen.
  WatchReceiver<T> subscribe() const { return WatchReceiver<T>(state_); }

 private:
  std::shared_ptr<detail::WatchState<T>> state_;
};

template <class T>
class WatchReceiver {
 public:
  // Waits for a change after the last value this receiver saw, and returns the newest value.
  boost::asio::awaitable<T> changed() {
    auto state = state_;
    T value{};
    co_await state->queue.wait([&] {
      if (state->version == seen_) return false;
      seen_ = state->version;
      value = state->value;
      return true;
    });
    co_return value;
  }

  // Returns the first value, the current one included, for which `accept` answers true.
  template <class Predicate>
  boost::asio::awaitable<T> wait_for(Predicate accept) {
    auto state = state_;
    T value{};
    co_await state->queue.wait([&] {
      seen_ = state->version;
      if (!accept(state->value)) return false;
      value = state->value;
      return true;
    });
    co_return value;
  }

 private:
  friend class Watch<T>;
  explicit WatchReceiver(std::shared_ptr<detail::WatchState<T>> state)
      : state_(std::move(state)), seen_(state_->queue.locked([&] { return state_->version; })) {}
  std::shared_ptr<detail::WatchState<T>> state_;
  std::uint64_t seen_;
};

}  // namespace base::async
