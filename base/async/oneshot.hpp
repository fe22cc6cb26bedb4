#pragma once
// A channel for exactly one value. The receiver gets the value, or nothing once the sender is dropped
// without sending.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "base/async/detail/wait_queue.hpp"

namespace base::async {

template <class T>
class OneShotSender;
template <class T>
class OneShotReceiver;

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot();

namespace detail {
template <class T>
struct OneShotState {
  WaitQueue queue;
  std::optional<T> value;      // guarded by queue
  bool closed = false;         // guarded by queue; the sender has sent or is gone
  bool receiver_gone = false;  // guarded by queue
};
}  // namespace detail

template <class T>
class OneShotSender {
 public:
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    close();
    state_ = std::move(other.state_);
    return *this;
  }
  ~OneShotSender() { close(); }

  // Answers false, and drops the value, when the receiver is gone or a value was already sent.
  bool send(T value) {
    auto state = std::exchange(state_, nullptr);
    if (!state) return false;
    bool delivered = false;
    state->queue.settle([&] {
      state->closed = true;
      if (state->receiver_gone) return;
      state->value = std::move(value);
      delivered = true;
    });
    return delivered;
  }

 private:
  friend std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot<T>();
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
  void close() {
    if (auto state = std::exchange(state_, nullptr)) state->queue.settle([&] { state->closed = true; });
  }
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
class OneShotReceiver {
 public:
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&&) noexcept = default;
  ~OneShotReceiver() {
    if (state_) state_->queue.locked([&] { state_->receiver_gone = true; });
  }

  // The value, or nothing when the sender was dropped without sending.
  boost::asio::awaitable<std::optional<T>> receive() {
    auto state = state_;
    co_await state->queue.wait([&] { return state->closed; });
    co_return take();
  }

  // As receive, or no answer at all (the outer nullopt) when the deadline came first.
  boost::asio::awaitable<std::optional<std::optional<T>>> receive_until(std::chrono::steady_clock::time_point deadline) {
    auto state = state_;
    const bool in_time = co_await state->queue.wait_until([&] { return state->closed; }, deadline);
    if (!in_time) co_return std::nullopt;
    co_return take();
  }

  // The value when it has arrived; nothing otherwise.
  std::optional<T> try_receive() { return take(); }

 private:
  friend std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot<T>();
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
  std::optional<T> take() {
    return state_->queue.locked([&] { return std::exchange(state_->value, std::nullopt); });
  }
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot() {
  auto state = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace base::async
