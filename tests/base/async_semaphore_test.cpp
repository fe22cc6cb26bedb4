/*
 * Checks that a Semaphore's permits are owned by the objects it hands out, and that a freed permit
 * goes to a parked waiter first. The second test has one thread and one permit, so the order of
 * its steps is fixed by the yield.
 */
#include "base/async/semaphore.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "base/async/block_on.hpp"
#include "base/async/deadline.hpp"
#include "base/async/runtime.hpp"
#include "tests/support/base/async_helpers.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;
using base::async::block_on;
using base::async::Runtime;
using base::async::Semaphore;
using test_support::yield;

TEST(Semaphore, TryAcquireTakesOnlyFreePermitsAndDroppedPermitsComeBack) {
  Semaphore semaphore(2);
  auto a = semaphore.try_acquire();
  auto b = semaphore.try_acquire();
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(semaphore.try_acquire());
  EXPECT_EQ(semaphore.available(), 0u);
  a.reset();
  EXPECT_EQ(semaphore.available(), 1u);
  // The permit taken here is a temporary and goes back at the end of the statement.
  EXPECT_TRUE(semaphore.try_acquire());
}

TEST(Semaphore, AReleasedPermitGoesToTheWaiterBeforeANewcomer) {
  Runtime runtime(1);
  Semaphore semaphore(1);
  bool waiter_got_it = false;
  block_on(runtime.executor(), [&]() -> asio::awaitable<void> {
    // Held in an optional so that reset can give the permit back in the middle of the coroutine.
    std::optional<Semaphore::Permit> held = co_await semaphore.acquire();
    asio::co_spawn(
        runtime.executor(),
        [&]() -> asio::awaitable<void> {
          auto permit = co_await semaphore.acquire();
          waiter_got_it = true;
          co_await base::async::sleep_for(2ms);
        },
        asio::detached);
    co_await yield();
    held.reset();
    EXPECT_FALSE(semaphore.try_acquire());  // already handed to the waiter
    // Succeeds once the waiter's 2ms sleep ends and its permit is destroyed, well inside the
    // second allowed; by then waiter_got_it has been set.
    auto late = co_await base::async::with_deadline(semaphore.acquire(), std::chrono::steady_clock::now() + 1s);
    EXPECT_TRUE(late.has_value());
  }());
  EXPECT_TRUE(waiter_got_it);
}
