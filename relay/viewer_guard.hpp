#pragma once
// One viewer of a stream, counted from when its guard is made until the guard ends, however the stream
// ends: the feature that counts hands out the guard with what ending the viewer does to its count.
#include <functional>
#include <utility>

namespace relay {

class ViewerGuard {
 public:
  explicit ViewerGuard(std::function<void()> end) : end_(std::move(end)) {}
  ViewerGuard(ViewerGuard&& other) noexcept : end_(std::exchange(other.end_, nullptr)) {}
  ViewerGuard& operator=(ViewerGuard&& other) noexcept {
    if (this != &other) {
      finish();
      end_ = std::exchange(other.end_, nullptr);
    }
    return *this;
  }
  ViewerGuard(const ViewerGuard&) = delete;
  ViewerGuard& operator=(const ViewerGuard&) = delete;
  ~ViewerGuard() { finish(); }

 private:
  void finish() {
    if (auto end = std::exchange(end_, nullptr)) end();
  }

  std::function<void()> end_;
};

}  // namespace relay
