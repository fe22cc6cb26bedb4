/*
 * Lets coroutines sleep until a time limit or a wake from elsewhere. Each wait registers its own
 * timer in a locked list, and wake cancels the registered timers on their own executors.
 */
#include "app/service/wake_signal.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <vector>

namespace app::service {

boost::asio::awaitable<bool> WakeSignal::wait_for(std::chrono::steady_clock::duration limit) {
  // The waiting coroutine owns the waiter and the list refers to it weakly, so an abandoned wait
  // is skipped by wake.
  auto waiter = std::make_shared<Waiter>(co_await boost::asio::this_coro::executor);
  waiter->timer.expires_after(limit);
  const auto entry = [&] {
    const auto waiting = waiting_.lock();
    return waiting->insert(waiting->end(), waiter);
  }();
  (void)co_await waiter->timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  waiting_.lock()->erase(entry);
  co_return waiter->woken;
}

boost::asio::awaitable<void> WakeSignal::wait() {
  // In steps a timer can hold; a cancelled task ends at its next step.
  for (;;) {
    const bool woken = co_await wait_for(std::chrono::hours(24 * 365));
    if (woken) co_return;
  }
}

void WakeSignal::wake() {
  std::vector<std::shared_ptr<Waiter>> waiters;
  {
    // Strong references are gathered under the lock and posted after its release, so waiters can
    // erase their entries meanwhile.
    const auto held = waiting_.lock();
    for (const auto& waiting : *held) {
      if (auto waiter = waiting.lock()) waiters.push_back(std::move(waiter));
    }
  }
  // Each timer is touched only on its waiter's executor.
  for (auto& waiter : waiters) {
    boost::asio::post(waiter->timer.get_executor(), [waiter] {
      // Set before the cancel, since the resumed wait reports this flag and not the timer's error.
      waiter->woken = true;
      waiter->timer.cancel();
    });
  }
}

}  // namespace app::service
