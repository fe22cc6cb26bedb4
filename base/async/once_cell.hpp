#pragma once
// A value made once, on first use. The first caller runs the initialiser; callers that come while it
// runs wait for its value. When the initialiser is cancelled, the next waiter runs it instead.
#include <boost/asio/awaitable.hpp>

#include <exception>
#include <optional>
#include <utility>

#include "base/async/detail/wait_queue.hpp"

namespace base::async {

template <class T>
class OnceCell {
 public:
  OnceCell() = default;
  // A cell that is filled from the start.
  explicit OnceCell(T value) : value_(std::move(value)) {}
  OnceCell(const OnceCell&) = delete;
  OnceCell& operator=(const OnceCell&) = delete;

  // `init` is a callable returning boost::asio::awaitable<T>.
  template <class Init>
  boost::asio::awaitable<T> get_or_init(Init init) {
    bool mine = false;
    co_await queue_.wait([&] {
      if (value_) return true;
      if (running_) return false;
      running_ = mine = true;
      return true;
    });
    if (!mine) co_return *get();
    std::exception_ptr failure;
    try {
      T made = co_await init();
      queue_.settle([&] {
        value_ = std::move(made);
        running_ = false;
      });
    } catch (...) {
      failure = std::current_exception();
      queue_.settle([&] { running_ = false; });
    }
    if (failure) std::rethrow_exception(failure);
    co_return *get();
  }

  std::optional<T> get() const {
    return queue_.locked([&] { return value_; });
  }

 private:
  detail::WaitQueue queue_;
  std::optional<T> value_;  // guarded by queue_
  bool running_ = false;    // guarded by queue_
};

}  // namespace base::async
