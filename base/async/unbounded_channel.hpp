#pragma once
// A queue of values from any number of senders to one receiver, without a bound: a send never waits,
// so a producer that must not be held up by its consumer (an event sink called from a socket reader)
// can always hand its value on. The receiver sees the values in the order they were sent, and learns
// that the channel has closed once every sender is gone and nothing is left to read. A value sent after
// the receiver is gone is dropped, and the send answers false.
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include "base/async/detail/wait_queue.hpp"

namespace base::async {

template <class T>
class UnboundedSender;
template <class T>
class UnboundedReceiver;
template <class T>
std::pair<UnboundedSender<T>, UnboundedReceiver<T>> unbounded_channel();

namespace detail {
template <class T>
struct UnboundedState {
  WaitQueue queue;
  std::deque<T> values;        // guarded by queue
  std::size_t senders = 0;     // guarded by queue
  bool receiver_gone = false;  // guarded by queue
};
}  // namespace detail

template <class T>
class UnboundedSender {
 public:
  UnboundedSender(const UnboundedSender& other) : state_(other.state_) {
    if (state_) state_->queue.locked([&] { ++state_->senders; });
  }
  UnboundedSender(UnboundedSender&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
  UnboundedSender& operator=(UnboundedSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~UnboundedSender() {
    if (auto state = std::exchange(state_, nullptr)) state->queue.settle([&] { --state->senders; });
  }

  // Never waits. False when the receiver is gone; the value is then dropped.
  bool send(T value) {
    if (!state_) return false;
    bool queued = false;
    state_->queue.settle([&] {
      if (state_->receiver_gone) return;
      state_->values.push_back(std::move(value));
      queued = true;
    });
    return queued;
  }

 private:
  friend std::pair<UnboundedSender<T>, UnboundedReceiver<T>> unbounded_channel<T>();
  explicit UnboundedSender(std::shared_ptr<detail::UnboundedState<T>> state) : state_(std::move(state)) {
    state_->senders = 1;
  }
  std::shared_ptr<detail::UnboundedState<T>> state_;
};

template <class T>
class UnboundedReceiver {
 public:
  UnboundedReceiver(UnboundedReceiver&&) noexcept = default;
  UnboundedReceiver& operator=(UnboundedReceiver&& other) noexcept {
    close();
    state_ = std::move(other.state_);
    return *this;
  }
  ~UnboundedReceiver() { close(); }

  // The oldest value; nothing once every sender is gone and the queue is empty.
  boost::asio::awaitable<std::optional<T>> receive() {
    auto state = state_;
    std::optional<T> value;
    co_await state->queue.wait([&] {
      if (!state->values.empty()) {
        value.emplace(std::move(state->values.front()));
        state->values.pop_front();
        return true;
      }
      return state->senders == 0;
    });
    co_return value;
  }

  // The oldest value when one is queued; nothing otherwise.
  std::optional<T> try_receive() {
    return state_->queue.locked([&]() -> std::optional<T> {
      if (state_->values.empty()) return std::nullopt;
      std::optional<T> value(std::move(state_->values.front()));
      state_->values.pop_front();
      return value;
    });
  }

 private:
  friend std::pair<UnboundedSender<T>, UnboundedReceiver<T>> unbounded_channel<T>();
  explicit UnboundedReceiver(std::shared_ptr<detail::UnboundedState<T>> state) : state_(std::move(state)) {}
  void close() {
    if (auto state = std::exchange(state_, nullptr)) {
      // The values go with the lock released: their destructors may take locks of their own.
      std::deque<T> dropped;
      state->queue.locked([&] {
        state->receiver_gone = true;
        dropped.swap(state->values);
      });
    }
  }
  std::shared_ptr<detail::UnboundedState<T>> state_;
};

template <class T>
std::pair<UnboundedSender<T>, UnboundedReceiver<T>> unbounded_channel() {
  auto state = std::make_shared<detail::UnboundedState<T>>();
  return {UnboundedSender<T>(state), UnboundedReceiver<T>(state)};
}

}  // namespace base::async
