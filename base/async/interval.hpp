#pragma once
// Ticks at a fixed period. The first tick comes at once; a tick that was missed because the caller was
// busy is skipped, so the next one falls on the period's grid after now instead of in a burst.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>

namespace base::async {

class Interval {
 public:
  Interval(boost::asio::any_io_executor executor, std::chrono::steady_clock::duration period);
  ~Interval();
  Interval(const Interval&) = delete;
  Interval& operator=(const Interval&) = delete;

  boost::asio::awaitable<void> tick();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace base::async
