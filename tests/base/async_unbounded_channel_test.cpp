/*
 * Checks the unbounded channel from both ends: plain threads send without a reader, a coroutine
 * driven by block_on on a two-thread runtime receives, and each end reports when the other is
 * gone. Receiving gives an empty optional once the queue is drained and no sender is left, so the
 * first test destroys its own sender before it reads.
 */
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "base/async/block_on.hpp"
#include "base/async/deadline.hpp"
#include "base/async/runtime.hpp"
#include "base/async/unbounded_channel.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;
using base::async::block_on;
using base::async::Runtime;

TEST(UnboundedChannel, SendersNeverWaitAndTheReceiverSeesEachSendersOrder) {
  Runtime runtime(2);
  auto [tx, rx] = base::async::unbounded_channel<int>();
  constexpr int kPerSender = 5000;  // far more than any bounded queue of the system holds
  std::vector<std::thread> senders;
  for (int sender = 0; sender < 2; ++sender) {
    // Each thread holds its own copy of the sender. Thread 0 sends 0 to 4999, thread 1 sends 5000
    // to 9999.
    senders.emplace_back([tx = tx, sender]() mutable {
      for (int i = 0; i < kPerSender; ++i) EXPECT_TRUE(tx.send(sender * kPerSender + i));
    });
  }
  // Joined before anything is received, so all 10000 values sit in the queue; a send that waited
  // for room would hang here.
  for (auto& sender : senders) sender.join();
  { auto last = std::move(tx); }

  block_on(runtime.executor(), [&rx]() -> asio::awaitable<void> {
    // next[s] is the value due from sender s: 5003 / 5000 picks sender 1. How the two senders
    // interleave is left open.
    int next[2] = {0, kPerSender};
    int received = 0;
    while (auto value = co_await rx.receive()) {
      const int sender = *value / kPerSender;
      EXPECT_EQ(*value, next[sender]++);
      ++received;
    }
    EXPECT_EQ(received, 2 * kPerSender);  // then closed: every sender is gone
  }());
}

TEST(UnboundedChannel, AWaitingReceiverWakesForASendFromAnotherThread) {
  Runtime runtime(2);
  auto [tx, rx] = base::async::unbounded_channel<std::string>();
  block_on(runtime.executor(), [&]() -> asio::awaitable<void> {
    EXPECT_EQ(rx.try_receive(), std::nullopt);
    auto nothing = co_await base::async::with_deadline(rx.receive(), std::chrono::steady_clock::now() + 5ms);
    EXPECT_FALSE(nothing.has_value());  // open and empty: it waits
    // Capturing tx by reference holds because the thread is joined before this coroutine ends.
    std::thread sender([&tx] { tx.send("event"); });
    EXPECT_EQ(co_await rx.receive(), std::optional<std::string>("event"));
    sender.join();
  }());
}

TEST(UnboundedChannel, SendingAfterTheReceiverIsGoneDropsTheValue) {
  auto [tx, rx] = base::async::unbounded_channel<int>();
  EXPECT_TRUE(tx.send(1));
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send(2));
}
