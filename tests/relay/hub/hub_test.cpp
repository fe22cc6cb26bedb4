#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/async/block_on.hpp"
#include "base/async/deadline.hpp"
#include "base/async/runtime.hpp"
#include "base/async/task.hpp"
#include "relay/hub/hub.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;
using relay::Hub;
using relay::HubMessage;
using relay::HubNumbering;
using Standing = HubNumbering::Standing;

namespace {

const Hub::Instant kStart = Hub::Instant{} + 1000h;

HubMessage event(int n) { return {"chat", {{"type", "rpc_event"}, {"n", n}}}; }

// A burst far over a queue's capacity from a producer that makes room before each message, read by
// `receiver` on the producer's own thread: how the reader stood at the end and the numbers it got.
constexpr int kPacedBurst = 4 * static_cast<int>(HubNumbering::kQueueCapacity);
std::pair<Standing, std::vector<int>> paced_burst(base::async::Runtime& one_thread, Hub& hub, relay::HubReceiver& receiver) {
  std::vector<int> seen;
  auto standing = Standing::attached;
  // Named: the coroutine refers to the lambda's captures until it ends.
  const auto read = [&]() -> asio::awaitable<void> {
    while (seen.size() < static_cast<std::size_t>(kPacedBurst) && standing == Standing::attached) {
      auto pending = co_await receiver.receive();
      standing = pending.standing;
      for (const auto& message : pending.messages) seen.push_back(message.value().at("n").get<int>());
    }
  };
  auto reading = base::async::spawn(one_thread.executor(), read());
  base::async::block_on(one_thread.executor(), [&]() -> asio::awaitable<void> {
    for (int n = 0; n < kPacedBurst; ++n) {
      co_await hub.make_room();
      hub.broadcast(event(n));
    }
  }());
  base::async::block_on(one_thread.executor(), reading.join());
  return {standing, std::move(seen)};
}

std::vector<std::uint64_t> seqs(const std::vector<relay::HubFrame>& messages) {
  std::vector<std::uint64_t> numbers;
  for (const auto& message : messages) numbers.push_back(message.value().at("seq").get<std::uint64_t>());
  return numbers;
}

class HubTest : public ::testing::Test {
 protected:
  relay::HubAttachment attach(std::optional<std::string> resume, std::uint64_t last_seq = 0, Hub::Instant now = kStart) {
    auto attached = hub.attach(std::move(resume), last_seq, now);
    EXPECT_TRUE(attached.has_value());
    return std::move(*attached);
  }
  HubNumbering::Pending receive(relay::HubAttachment& attachment) {
    return base::async::block_on(runtime.executor(), attachment.receiver->receive());
  }
  // What a receive finds within a short wait; none when it is still waiting.
  std::optional<HubNumbering::Pending> receive_now(relay::HubAttachment& attachment) {
    return base::async::block_on(runtime.executor(),
                                 attachment.receiver->receive_until(std::chrono::steady_clock::now() + 20ms));
  }

  bool closed_soon(relay::HubAttachment& attachment) {
    return base::async::block_on(runtime.executor(),
                                 base::async::with_deadline(attachment.closed.wait_for([](bool closed) { return closed; }),
                                                            std::chrono::steady_clock::now() + 20ms))
        .has_value();
  }

  base::async::Runtime runtime{2};
  Hub hub;
};

TEST_F(HubTest, AWaitingConnectionWakesForMessagesFromAnotherThread) {
  auto client = attach("new");
  EXPECT_FALSE(receive_now(client).has_value());  // nothing queued: it waits

  std::optional<HubNumbering::Pending> got;
  std::thread reader([&] { got = receive(client); });
  // Whether the reader parks before the broadcast or not, the wake-up is not lost.
  hub.broadcast(event(1));
  reader.join();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->standing, Standing::attached);
  EXPECT_EQ(seqs(got->messages), (std::vector<std::uint64_t>{1}));

  hub.send_to(client.client, event(2));
  hub.send_to(client.client, event(3));
  EXPECT_EQ(seqs(receive(client).messages), (std::vector<std::uint64_t>{2, 3}));  // one wake-up takes both
}

// A wake-up takes effect before the waiting connection runs again, and its wait's deadline may fall in
// between: the messages it then takes must still come out, or they are gone from the queue for good.
TEST_F(HubTest, ABoundedWaitThatRunsOutAsMessagesArriveLosesNone) {
  constexpr int kMessages = 3000;
  constexpr int kAhead = 100;  // well below the queue's capacity, which would drop the client
  auto client = attach(std::nullopt);
  std::atomic<int> received{0};
  std::atomic<bool> given_up{false};
  std::thread producer([&] {
    for (int n = 0; n < kMessages && !given_up; ++n) {
      while (n - received >= kAhead && !given_up) std::this_thread::yield();
      hub.broadcast(event(n));
    }
  });
  std::vector<int> seen;
  base::async::block_on(runtime.executor(), [&]() -> asio::awaitable<void> {
    const auto patience = std::chrono::steady_clock::now() + 60s;  // only a lost message comes near it
    for (int round = 0; seen.size() < kMessages && std::chrono::steady_clock::now() < patience; ++round) {
      // Deadlines this short run out while wake-ups are on their way from the producer's thread.
      auto pending = co_await client.receiver->receive_until(std::chrono::steady_clock::now() +
                                                             std::chrono::microseconds(round % 40));
      if (!pending) continue;
      for (const auto& message : pending->messages) seen.push_back(message.value().at("n").get<int>());
      received = static_cast<int>(seen.size());
    }
    given_up = true;
  }());
  producer.join();
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kMessages));
  for (int n = 0; n < kMessages; ++n) ASSERT_EQ(seen[n], n);
}

TEST_F(HubTest, ADetachedClientResumesWithWhatItMissed) {
  auto first = attach("new");
  for (int n = 1; n <= 5; ++n) hub.broadcast(event(n));
  EXPECT_EQ(seqs(receive(first).messages), (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
  hub.detach(first.client, first.connection, kStart + 1s);
  EXPECT_EQ(receive(first).standing, Standing::dropped);  // its queue closed with the detach

  hub.broadcast(event(6));
  hub.broadcast(event(7));
  hub.broadcast({"chat", {{"type", "transcript_delta"}, {"seq", 40}}});  // not held for a detached client

  auto second = attach(first.resume_id, 5, kStart + 299s);
  EXPECT_TRUE(second.resumed);
  EXPECT_EQ(second.client, first.client);
  EXPECT_EQ(seqs(second.replay), (std::vector<std::uint64_t>{6, 7}));
  hub.broadcast({"chat", {{"type", "transcript_delta"}, {"seq", 41}}});
  hub.broadcast(event(8));
  const auto next = receive(second).messages;
  ASSERT_EQ(next.size(), 2u);
  EXPECT_EQ(next[0].value().at("streamSeq"), 8);
  EXPECT_EQ(next[0].value().at("seq"), 41);  // a delta keeps its own number
  EXPECT_EQ(next[1].value().at("seq"), 9);
}

TEST_F(HubTest, ATakeOverEndsTheOlderConnectionsWaitAndItsLateDetachIsIgnored) {
  auto older = attach("new");
  std::optional<HubNumbering::Pending> got;
  std::thread reader([&] { got = receive(older); });
  auto newer = attach(older.resume_id, 0);
  reader.join();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->standing, Standing::taken_over);

  hub.detach(older.client, older.connection, kStart);
  hub.broadcast(event(1));
  EXPECT_EQ(seqs(receive(newer).messages), (std::vector<std::uint64_t>{1}));
  EXPECT_FALSE(closed_soon(older));  // taken over, not dropped
}

TEST_F(HubTest, TheMessageThatOverfillsTheQueueDropsTheClientAndSignalsClosed) {
  auto slow = attach("new");
  for (std::size_t n = 0; n < HubNumbering::kQueueCapacity; ++n) hub.broadcast(event(static_cast<int>(n)));
  EXPECT_FALSE(closed_soon(slow));

  hub.broadcast(event(257));
  EXPECT_TRUE(closed_soon(slow));
  EXPECT_EQ(receive(slow).standing, Standing::dropped);
  EXPECT_FALSE(attach(slow.resume_id, 0).resumed);  // a dropped client cannot resume
}

// A stream's producer runs on the same thread as the connection it feeds and never yields between
// messages unless it makes room first: a burst far over the queue's capacity must still all arrive.
TEST(HubPacing, AProducerThatMakesRoomFirstLetsTheConnectionKeepUp) {
  base::async::Runtime one_thread{1};
  Hub hub;
  auto attached = hub.attach(std::nullopt, 0, kStart);
  ASSERT_TRUE(attached);
  const auto [standing, seen] = paced_burst(one_thread, hub, *attached->receiver);
  EXPECT_EQ(standing, Standing::attached);
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kPacedBurst));
  for (int n = 0; n < kPacedBurst; ++n) ASSERT_EQ(seen[n], n);
}

// A client that stops reading holds the producer up for one spell of patience, and is then dropped.
TEST(HubPacing, AClientThatStaysBehindPastThePatienceIsDropped) {
  base::async::Runtime runtime{1};
  Hub hub(nullptr, {.patience = std::chrono::milliseconds(20)});
  auto stuck = hub.attach(std::nullopt, 0, kStart);
  ASSERT_TRUE(stuck);
  base::async::block_on(runtime.executor(), [&]() -> asio::awaitable<void> {
    for (std::size_t n = 0; n <= HubNumbering::kQueueCapacity; ++n) {
      co_await hub.make_room();
      hub.broadcast(event(static_cast<int>(n)));
    }
  }());
  EXPECT_TRUE(base::async::block_on(runtime.executor(), stuck->closed.wait_for([](bool closed) { return closed; })));
  EXPECT_EQ(base::async::block_on(runtime.executor(), stuck->receiver->receive()).standing, Standing::dropped);
}

// One client that stops reading must not cost the others: once the patience is out it is dropped and
// the producer stays paced, so a reader on the producer's own thread keeps every message of a burst
// far over its queue's capacity.
TEST(HubPacing, AClientDroppedForItsPatienceLeavesTheOthersPaced) {
  base::async::Runtime one_thread{1};
  Hub hub(nullptr, {.patience = std::chrono::milliseconds(20)});
  auto stuck = hub.attach(std::nullopt, 0, kStart);
  auto reader = hub.attach(std::nullopt, 0, kStart);
  ASSERT_TRUE(stuck && reader);
  const auto [standing, seen] = paced_burst(one_thread, hub, *reader->receiver);
  EXPECT_TRUE(base::async::block_on(one_thread.executor(), stuck->closed.wait_for([](bool closed) { return closed; })));
  EXPECT_EQ(standing, Standing::attached);
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kPacedBurst));
  for (int n = 0; n < kPacedBurst; ++n) ASSERT_EQ(seen[n], n);
}

// With many clients some queue is nearly always crowded, the crowded ones taking turns: the patience
// that runs out must be the client's own, not one counted since any queue was first crowded. `first`
// falls behind and never reads; `later` falls behind half a patience after it. When `first`'s patience
// runs out only `first` goes, the producer goes on waiting for `later`, and goes on once it reads.
TEST(HubPacing, EachCrowdedClientHasAPatienceOfItsOwn) {
  constexpr auto kPatience = std::chrono::milliseconds(600);
  base::async::Runtime runtime{2};
  Hub hub(nullptr, {.patience = kPatience});
  auto first = hub.attach(std::nullopt, 0, kStart);
  auto later = hub.attach(std::nullopt, 0, kStart);
  ASSERT_TRUE(first && later);
  const auto crowd = [&](HubNumbering::ClientId client) {
    for (std::size_t n = 0; n < HubNumbering::kCrowdedLength; ++n) hub.send_to(client, event(static_cast<int>(n)));
  };
  crowd(first->client);
  // What is under test is how long each queue has been crowded, so time must pass between the two;
  // half the patience leaves as much again on either side for a slow machine.
  std::this_thread::sleep_for(kPatience / 2);
  crowd(later->client);

  std::atomic<bool> went_on{false};
  const auto produce = [&]() -> asio::awaitable<void> {  // named: the coroutine uses its captures
    for (int n = 1; n <= 2; ++n) {
      co_await hub.make_room();
      went_on = true;
      hub.broadcast(event(-n));
    }
  };
  auto producer = base::async::spawn(runtime.executor(), produce());
  const auto closed_within = [&](relay::HubAttachment& client, std::chrono::milliseconds wait) {
    return base::async::block_on(runtime.executor(),
                                 base::async::with_deadline(client.closed.wait_for([](bool closed) { return closed; }),
                                                            std::chrono::steady_clock::now() + wait))
        .has_value();
  };
  EXPECT_TRUE(closed_within(*first, 5 * kPatience));
  EXPECT_FALSE(closed_within(*later, 20ms));
  EXPECT_FALSE(went_on);

  const auto caught_up = base::async::block_on(runtime.executor(), later->receiver->receive());
  ASSERT_EQ(caught_up.standing, Standing::attached);  // else nothing more comes: no waiting for it
  EXPECT_EQ(caught_up.messages.size(), HubNumbering::kCrowdedLength);
  base::async::block_on(runtime.executor(), producer.join());
  EXPECT_TRUE(went_on);
  const auto next = base::async::block_on(runtime.executor(), later->receiver->receive());
  EXPECT_EQ(next.standing, Standing::attached);
  ASSERT_EQ(next.messages.size(), 2u);
  EXPECT_EQ(next.messages[0].value().at("n"), -1);
  EXPECT_EQ(next.messages[1].value().at("n"), -2);
}

TEST(HubRandomness, AResumableAttachFailsWithoutRandomBytes) {
  Hub hub([](std::span<std::uint8_t>) { return false; });
  EXPECT_FALSE(hub.attach("new", 0, kStart).has_value());
  EXPECT_TRUE(hub.attach(std::nullopt, 0, kStart).has_value());
}

}  // namespace
