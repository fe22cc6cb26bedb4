#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/async/block_on.hpp"
#include "base/async/broadcast.hpp"
#include "base/async/deadline.hpp"
#include "base/async/oneshot.hpp"
#include "base/async/runtime.hpp"
#include "base/async/watch.hpp"
#include "tests/support/base/async_helpers.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;
using base::async::block_on;
using base::async::Runtime;
using test_support::yield;

TEST(OneShot, DeliversTheValueOrReportsADroppedSender) {
  Runtime runtime(2);
  block_on(runtime.executor(), [&]() -> asio::awaitable<void> {
    auto [tx, rx] = base::async::oneshot<std::string>();
    asio::co_spawn(
        runtime.executor(), [tx = std::move(tx)]() mutable -> asio::awaitable<void> {
          tx.send("answer");
          co_return;
        },
        asio::detached);
    EXPECT_EQ(co_await rx.receive(), std::optional<std::string>("answer"));

    auto [tx2, rx2] = base::async::oneshot<std::string>();
    { auto dropped = std::move(tx2); }
    EXPECT_EQ(co_await rx2.receive(), std::nullopt);
  }());
}

TEST(OneShot, SendingToAGoneReceiverFails) {
  auto [tx, rx] = base::async::oneshot<int>();
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send(1));
}

TEST(Watch, ReceiversSeeTheNewestValueAndWaitForAMatchingOne) {
  Runtime runtime(1);
  base::async::Watch<int> watch(0);
  block_on(runtime.executor(), [&]() -> asio::awaitable<void> {
    auto receiver = watch.subscribe();
    watch.set(1);
    watch.set(2);
    EXPECT_EQ(co_await receiver.changed(), 2);  // intermediate values may be skipped
    auto no_change = co_await base::async::with_deadline(receiver.changed(), std::chrono::steady_clock::now() + 5ms);
    EXPECT_FALSE(no_change);

    asio::co_spawn(
        runtime.executor(), [&]() -> asio::awaitable<void> {
          for (int v = 3; v <= 6; ++v) {
            watch.set(v);
            co_await yield();
          }
        },
        asio::detached);
    EXPECT_EQ(co_await receiver.wait_for([](int v) { return v >= 5; }), 5);
    const int now = watch.get();
    EXPECT_EQ(co_await watch.subscribe().wait_for([](int v) { return v >= 5; }), now);  // holds already
    co_await watch.subscribe().wait_for([](int v) { return v == 6; });  // the setter is done with the watch
  }());
}

TEST(Broadcast, EveryReceiverSeesEveryValueAndASlowOneIsToldHowManyItMissed) {
  Runtime runtime(1);
  base::async::Broadcast<int> channel(3);
  block_on(runtime.executor(), [&]() -> asio::awaitable<void> {
    auto fast = channel.subscribe();
    auto slow = channel.subscribe();
    EXPECT_EQ(channel.send(1), 2u);
    EXPECT_EQ(co_await fast.receive(), 1);

    for (int v = 2; v <= 6; ++v) {
      channel.send(v);
      EXPECT_EQ(co_await fast.receive(), v);
    }
    // slow stood at 1; only 4, 5 and 6 are kept.
    auto lagged = co_await slow.receive();
    CO_ASSERT_FALSE(lagged.has_value());
    EXPECT_EQ(lagged.error().kind, base::async::BroadcastError::Kind::lagged);
    EXPECT_EQ(lagged.error().missed, 3u);
    EXPECT_EQ(co_await slow.receive(), 4);

    channel.close();
    EXPECT_EQ(co_await slow.receive(), 5);
    EXPECT_EQ(co_await slow.receive(), 6);
    auto closed = co_await slow.receive();
    CO_ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error().kind, base::async::BroadcastError::Kind::closed);
    EXPECT_EQ(channel.send(7), 0u);
  }());
}

TEST(Broadcast, AReceiverWaitsForTheNextValue) {
  Runtime runtime(2);
  base::async::Broadcast<std::string> channel(4);
  block_on(runtime.executor(), [&]() -> asio::awaitable<void> {
    auto receiver = channel.subscribe();
    asio::co_spawn(
        runtime.executor(), [&]() -> asio::awaitable<void> {
          co_await base::async::sleep_for(2ms);
          channel.send("late");
        },
        asio::detached);
    EXPECT_EQ(co_await receiver.receive(), std::string("late"));
  }());
}
