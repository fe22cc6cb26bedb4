#pragma once
// One value handed from the thread that makes it to the one thread that waits for it. Both sides hold
// the slot through a shared pointer, so a value that comes after the waiter gave up is kept by the
// slot alone and dropped with it.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

namespace mac::main_thread {

template <class T>
class ResultSlot {
 public:
  // Replaces any value already there and wakes the waiter.
  void put(T value) {
    {
      std::lock_guard hold(mutex_);
      value_ = std::move(value);
    }
    changed_.notify_all();
  }

  // Waits at most `wait` for the value; a wake-up without one starts a fresh wait of the same length.
  std::optional<T> take_waiting(std::chrono::milliseconds wait) {
    std::unique_lock hold(mutex_);
    for (;;) {
      if (value_) return take();
      if (changed_.wait_for(hold, wait) == std::cv_status::timeout) return take();
    }
  }

  // Waits for the value until `deadline` at the latest.
  std::optional<T> take_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock hold(mutex_);
    changed_.wait_until(hold, deadline, [this] { return value_.has_value(); });
    return take();
  }

 private:
  std::optional<T> take() { return std::exchange(value_, std::nullopt); }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<T> value_;
};

}  // namespace mac::main_thread
