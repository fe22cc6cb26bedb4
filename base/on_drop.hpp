#pragma once
// A token that runs an action once, when it is dropped: whoever hands out a hold on something (a
// registered key, a counted viewer) gives one, and the hold ends however its owner ends. Moved, the
// action goes with it; an empty token does nothing.
#include <functional>
#include <utility>

namespace base {

class OnDrop {
 public:
  OnDrop() = default;
  explicit OnDrop(std::function<void()> action) : action_(std::move(action)) {}
  OnDrop(OnDrop&& other) noexcept : action_(std::exchange(other.action_, nullptr)) {}
  OnDrop& operator=(OnDrop&& other) noexcept {
    if (this != &other) {
      run();
      action_ = std::exchange(other.action_, nullptr);
    }
    return *this;
  }
  OnDrop(const OnDrop&) = delete;
  OnDrop& operator=(const OnDrop&) = delete;
  ~OnDrop() { run(); }

 private:
  void run() {
    if (auto action = std::exchange(action_, nullptr)) action();
  }
  std::function<void()> action_;
};

}  // namespace base
