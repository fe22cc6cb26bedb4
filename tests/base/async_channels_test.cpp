/*
 * Exercises three channels that coroutines pass values through: a one-time value, a watched newest
 * value and a broadcast queue of fixed size. Tests that wait drive a coroutine with block_on, and
 * spawned tasks or a thread often play the other side. Many of the cases are about what a receiver
 * learns when no value comes: a gone sender, a passed deadline, missed values or a closed channel.
 */
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/async/block_on.hpp"
#include "base/async/broadcast.hpp"
#include "base/async/deadline.hpp"
#include "base/async/oneshot.hpp"
#include "base/async/runtime.hpp"
#include "base/async/task.hpp"
#include "base/async/watch.hpp"
#include "tests/support/base/async_helpers.hpp"
#include "tests/support/base/eventually.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;
using base::async::block_on;
using base::async::Runtime;
using test_support::yield;

TEST(OneShot, DeliversTheValueOrReportsADroppedSender) {
  Runtime runtime(2);
  // The lambda is called on the spot, and its temporary object lives until block_on returns, so
  // the coroutine may use the captured references across suspensions.
  block_on(runtime.executor(), [&]() -> asio::awaitable<void> {
    auto [tx, rx] = base::async::oneshot<std::string>();
    // Here the lambda is handed over uncalled, so that co_spawn keeps it, and the sender moved
    // into it, alive while the coroutine runs.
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

// A bounded receive: the value when it comes in time (also from another thread), nothing when the
// sender went, no answer when the deadline came first; and a cancellation still ends it.
TEST(OneShot, ReceiveUntilGivesTheValueTheSendersEndOrTheDeadline) {
  Runtime runtime(2);
  enum class Sender { sends_now, sends_later, dropped, silent };
  struct Case {
    const char* name;
    Sender sender;
    // The outer optional is empty when the deadline came first; an empty inner one means that the
    // sender went. So std::nullopt and std::optional<int>() are different results.
    std::optional<std::optional<int>> expected;
  };
  const Case cases[] = {
      {"sent before the wait", Sender::sends_now, std::optional<int>(7)},
      {"sent during the wait", Sender::sends_later, std::optional<int>(7)},
      {"sender dropped", Sender::dropped, std::optional<int>()},
      {"nothing in time", Sender::silent, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    block_on(runtime.executor(), [&]() -> asio::awaitable<void> {
      auto [tx, rx] = base::async::oneshot<int>();
      // Held in an optional so that one case can drop the sender early, while in the silent case
      // it stays alive through the wait; otherwise that case would turn into the dropped one.
      std::optional<base::async::OneShotSender<int>> kept(std::move(tx));
      if (c.sender == Sender::sends_now) kept->send(7);
      if (c.sender == Sender::dropped) kept.reset();
      std::thread later;
      if (c.sender == Sender::sends_later)
        later = std::thread([&] {
          std::this_thread::sleep_for(5ms);
          kept->send(7);
        });
      // Only the silent case has to run out its time. The others get 10 s, so a slow machine does
      // not turn them into timeouts.
      const auto wait = c.sender == Sender::silent ? 20ms : 10s;
      EXPECT_EQ(co_await rx.receive_until(std::chrono::steady_clock::now() + wait), c.expected);
      if (later.joinable()) later.join();
    }());
  }

  // A task that waits with a far deadline still ends when its handle is dropped.
  block_on(runtime.executor(), [&]() -> asio::awaitable<void> {
    auto [tx, rx] = base::async::oneshot<int>();
    std::atomic<bool> ended{false};
    // Takes the receiver by value, so the coroutine owns it. Dropping the handle can make the wait
    // throw system_error, which is caught so that done is set on that path too.
    auto waiter = [](base::async::OneShotReceiver<int> receiver, std::atomic<bool>& done) -> asio::awaitable<void> {
      try {
        (void)co_await receiver.receive_until(std::chrono::steady_clock::now() + 60s);
      } catch (const boost::system::system_error&) {
      }
      done = true;
    };
    auto handle = base::async::spawn(runtime.executor(), waiter(std::move(rx), ended));
    co_await yield();
    handle = base::async::TaskHandle();
    EXPECT_TRUE(co_await test_support::co_eventually([&] { return ended.load(); }));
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
          // With one thread the setter runs only while the test is suspended, and its yield after
          // each value lets the receiver see 5 before 6 is set.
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

TEST(Watch, AConditionalChangeThatChangesNothingWakesNobody) {
  Runtime runtime(1);
  base::async::Watch<int> watch(1);
  block_on(runtime.executor(), [&]() -> asio::awaitable<void> {
    auto receiver = watch.subscribe();
    const auto to = [](int wanted) {
      // std::exchange stores the wanted value and gives the old one, so the result tells whether
      // anything changed: 1 to 1 gives false, 1 to 2 true.
      return [wanted](int& value) { return std::exchange(value, wanted) != wanted; };
    };
    EXPECT_FALSE(watch.modify_if(to(1)));
    EXPECT_FALSE(co_await base::async::with_deadline(receiver.changed(), std::chrono::steady_clock::now() + 5ms));
    EXPECT_TRUE(watch.modify_if(to(2)));
    EXPECT_EQ(co_await receiver.changed(), 2);
  }());
}

TEST(Broadcast, EveryReceiverSeesEveryValueAndASlowOneIsToldHowManyItMissed) {
  Runtime runtime(1);
  base::async::Broadcast<int> channel(3);
  block_on(runtime.executor(), [&]() -> asio::awaitable<void> {
    auto fast = channel.subscribe();
    auto slow = channel.subscribe();
    // send gives the number of receivers it reached. fast reads after each send, so it never falls
    // behind the three kept values.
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
    // slow had read nothing: of the six values, 1, 2 and 3 are gone, so missed is 3, and after
    // this one report reading goes on at 4.
    EXPECT_EQ(lagged.error().missed, 3u);
    EXPECT_EQ(co_await slow.receive(), 4);

    // Closing keeps what is already queued: slow still gets 5 and 6 before it learns of the end,
    // while a later send reaches nobody.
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
          // The short sleep makes it likely that the receiver is already waiting when the value is
          // sent, so the send has to wake it.
          co_await base::async::sleep_for(2ms);
          channel.send("late");
        },
        asio::detached);
    EXPECT_EQ(co_await receiver.receive(), std::string("late"));
  }());
}
