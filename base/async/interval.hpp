#pragma once
// Ticks at a fixed period. The first tick comes at once; a tick that was missed because the caller was
// busy is skipped, so the next one falls on the period's grid after now instead of in a burst.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>

namespace base::async {

// The grid rule on its own, clock passed in: after the tick due at `due` was taken at `now`, the next is
// due at the first point of the period's grid from `due` that lies after `now`.
std::chrono::steady_clock::time_point next_tick(std::chrono::steady_clock::time_point due,
                                                std::chrono::steady_clock::time_point now,
                                                std::chrono::steady_clock::duration period);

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
