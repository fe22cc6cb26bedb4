#include <malloc.h>

#include <algorithm>

#include "base/async/blocking.hpp"
#include "base/async/interval.hpp"
#include "relay/server/background_tasks.hpp"

namespace relay::server {

namespace {

// Less than this freed is not worth a pass over the arenas.
constexpr std::size_t kWorthReturning = 4 * 1024 * 1024;

}  // namespace

boost::asio::awaitable<void> return_free_memory(std::chrono::milliseconds period) {
  base::async::Interval ticks(co_await boost::asio::this_coro::executor, period);
  std::size_t highest = 0;  // the bytes in use, the most seen since the last trim
  for (;;) {
    co_await ticks.tick();
    const std::size_t in_use = mallinfo2().uordblks;
    highest = std::max(highest, in_use);
    if (highest - in_use < kWorthReturning) continue;
    (void)co_await base::async::run_blocking([] { return malloc_trim(0); });
    highest = in_use;
  }
}

}  // namespace relay::server
