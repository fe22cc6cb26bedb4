/*
 * Checks how Notify stores, hands out and withholds permits, with one waiter or several. Waits
 * that are expected to fail get a few milliseconds, while those expected to succeed through
 * notified_within get a full second, so a slow machine does not fail them. The test with several
 * waiters runs on one thread and uses yield to let them park or resume between steps.
 */
#include "base/async/notify.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <chrono>

#include "base/async/block_on.hpp"
#include "base/async/deadline.hpp"
#include "base/async/runtime.hpp"
#include "tests/support/base/async_helpers.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;
using base::async::block_on;
using base::async::Notify;
using base::async::Runtime;
using test_support::yield;

namespace {
// Yields a true result if the notification came within the limit, and a false one once the
// deadline has cancelled the wait.
asio::awaitable<bool> notified_within(Notify& notify, std::chrono::milliseconds limit) {
  co_return co_await base::async::with_deadline(notify.notified(), std::chrono::steady_clock::now() + limit);
}
}  // namespace

TEST(Notify, KeepsOnePermitWhenNobodyWaits) {
  Runtime runtime(2);
  Notify notify;
  block_on(runtime.executor(), [&]() -> asio::awaitable<void> {
    notify.notify_one();
    notify.notify_one();  // permits do not add up
    EXPECT_TRUE(co_await notified_within(notify, 1000ms));
    // The first wait used up the single stored permit, so two earlier calls still leave nothing
    // here.
    EXPECT_FALSE(co_await notified_within(notify, 5ms));
  }());
}

TEST(Notify, NotifyOneWakesOneWaiterAndNotifyWaitersWakesAllWithoutKeepingAPermit) {
  Runtime runtime(1);
  Notify notify;
  int woken = 0;
  block_on(runtime.executor(), [&]() -> asio::awaitable<void> {
    for (int i = 0; i < 3; ++i) {
      asio::co_spawn(
          runtime.executor(),
          [&]() -> asio::awaitable<void> {
            co_await notify.notified();
            ++woken;
          },
          asio::detached);
    }
    // All three waiters must be parked before the first wake, or notify_one would store a permit
    // instead of waking one of them.
    co_await yield();
    notify.notify_one();
    co_await yield();
    co_await yield();
    EXPECT_EQ(woken, 1);

    notify.notify_waiters();
    co_await yield();
    co_await yield();
    EXPECT_EQ(woken, 3);
    // With nobody left waiting, this would succeed if notify_waiters had stored a permit.
    EXPECT_FALSE(co_await notified_within(notify, 5ms));
  }());
}

TEST(Notify, AWaiterThatGaveUpDoesNotSwallowTheNextPermit) {
  Runtime runtime(2);
  Notify notify;
  block_on(runtime.executor(), [&]() -> asio::awaitable<void> {
    EXPECT_FALSE(co_await notified_within(notify, 5ms));
    // The timed-out waiter must be gone by now; if it still counted as waiting, this wake would be
    // spent on it and the next wait would run out.
    notify.notify_one();
    EXPECT_TRUE(co_await notified_within(notify, 1000ms));
  }());
}

// A bounded wait gives up without a permit and takes the one it finds.
TEST(Notify, ABoundedWaitAnswersWhetherAPermitCameInTime) {
  Runtime runtime(2);
  Notify notify;
  block_on(runtime.executor(), [&]() -> asio::awaitable<void> {
    EXPECT_FALSE(co_await notify.notified_until(std::chrono::steady_clock::now() + 5ms));
    notify.notify_one();
    EXPECT_TRUE(co_await notify.notified_until(std::chrono::steady_clock::now() + 5ms));
    EXPECT_FALSE(co_await notify.notified_until(std::chrono::steady_clock::now() + 5ms));
  }());
}
