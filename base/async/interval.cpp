/*
 * Sleeps until the stored due time, then moves it along the period's grid, so a late caller causes
 * no drift.
 */
#include "base/async/interval.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace base::async {

using Clock = std::chrono::steady_clock;

Clock::time_point next_tick(Clock::time_point due, Clock::time_point now, Clock::duration period) {
  // With due 0, period 10 and now 25, behind is 2 and the result 30; now 20 also gives 30.
  const auto behind = (now - due) / period;
  return due + (behind + 1) * period;
}

struct Interval::Impl {
  // A zero or negative period becomes one clock tick, since next_tick divides by it.
  Impl(boost::asio::any_io_executor executor, Clock::duration period)
      : timer(std::move(executor)), period(period > Clock::duration::zero() ? period : Clock::duration(1)) {}
  boost::asio::steady_timer timer;
  Clock::duration period;
  Clock::time_point next = Clock::now();
};

Interval::Interval(boost::asio::any_io_executor executor, Clock::duration period)
    : impl_(std::make_unique<Impl>(std::move(executor), period)) {}
Interval::~Interval() = default;

boost::asio::awaitable<void> Interval::tick() {
  auto& i = *impl_;
  i.timer.expires_at(i.next);
  co_await i.timer.async_wait(boost::asio::use_awaitable);
  i.next = next_tick(i.next, Clock::now(), i.period);
}

}  // namespace base::async
