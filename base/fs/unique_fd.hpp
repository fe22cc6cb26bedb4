/*
 * Ownership moves through release, which leaves -1 behind, so the moved-from object closes
 * nothing.
 */
#pragma once
// Owns one file descriptor and closes it when dropped.
#include <utility>

namespace base::fs {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  // Must not be given the descriptor already held: it would be closed and then kept.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

}  // namespace base::fs
