/*
 * Runs coroutines against AsyncMutex and checks that holders exclude each other, that waiters are
 * served in order, and that a wait which timed out leaves nothing behind. Each test drives a root
 * coroutine through block_on and then checks the state it left. The ordering test uses a single
 * thread, so that yield decides who runs next.
 */
#include "base/async/mutex.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "base/async/block_on.hpp"
#include "base/async/deadline.hpp"
#include "base/async/runtime.hpp"
#include "tests/support/base/async_helpers.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;
using base::async::AsyncMutex;
using base::async::block_on;
using base::async::Runtime;
using test_support::yield;

TEST(AsyncMutex, KeepsHoldersApartWhileTheySuspend) {
  Runtime runtime(4);
  AsyncMutex mutex;
  int counter = 0;  // changed only under the mutex, with a suspension between read and write
  auto worker = [&]() -> asio::awaitable<void> {
    for (int i = 0; i < 50; ++i) {
      auto guard = co_await mutex.lock();
      // If two holders overlapped, both could read 10 and both write 11, and the total would never
      // reach 400.
      const int seen = counter;
      co_await yield();
      counter = seen + 1;
    }
  };
  block_on(runtime.executor(), [&]() -> asio::awaitable<void> {
    for (int w = 0; w < 7; ++w) asio::co_spawn(runtime.executor(), worker(), asio::detached);
    co_await worker();
    // The others finish after us at the latest when the lock has passed through all of them.
    while (true) {
      {
        // Seven spawned workers and this coroutine's own make eight. The guard's scope closes
        // before the sleep, so workers still counting can take the lock.
        auto guard = co_await mutex.lock();
        if (counter == 8 * 50) break;
      }
      co_await base::async::sleep_for(1ms);
    }
  }());
  EXPECT_EQ(counter, 8 * 50);
}

TEST(AsyncMutex, ServesWaitersInTheOrderTheyAsked) {
  Runtime runtime(1);
  AsyncMutex mutex;
  std::vector<int> order;
  block_on(runtime.executor(), [&]() -> asio::awaitable<void> {
    auto first = co_await mutex.lock();
    for (int id = 0; id < 5; ++id) {
      asio::co_spawn(
          runtime.executor(),
          [&, id]() -> asio::awaitable<void> {
            auto guard = co_await mutex.lock();
            order.push_back(id);
          },
          asio::detached);
      co_await yield();  // on one thread the new coroutine now runs until it parks on the lock
    }
    first.unlock();
    // This request queues behind the five, so once it is granted every id has been pushed.
    auto last = co_await mutex.lock();
  }());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(AsyncMutex, TryLockFailsWhileHeldAndAWaiterThatGaveUpNeverTakesTheLock) {
  Runtime runtime(2);
  AsyncMutex mutex;
  block_on(runtime.executor(), [&]() -> asio::awaitable<void> {
    auto held = co_await mutex.lock();
    EXPECT_FALSE(mutex.try_lock());

    // The lock is held throughout, so only the deadline can end this wait. Were the abandoned
    // waiter still queued, the unlock could pass it the lock and the try_lock below would fail.
    auto gave_up = co_await base::async::with_deadline(mutex.lock(), std::chrono::steady_clock::now() + 5ms);
    EXPECT_FALSE(gave_up);
    held.unlock();
    EXPECT_TRUE(mutex.try_lock().has_value());
  }());
  EXPECT_FALSE(mutex.is_locked());
}
