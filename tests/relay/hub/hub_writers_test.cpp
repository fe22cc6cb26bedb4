// Connections that hand their socket to the hub's writers, through a stand-in socket that records
// what is written on it and can be made busy.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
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
// Only a lost message comes near it.
constexpr auto kPatience = 30s;

HubMessage event(int n) { return {"chat", {{"type", "rpc_event"}, {"n", n}}}; }

// The numbers ("seq") of what came out on a socket, by whichever side wrote it.
class Written {
 public:
  void add(const std::string& text) {
    std::lock_guard held(lock_);
    const auto message = nlohmann::json::parse(text);
    seqs_.push_back(message.at("seq").get<std::uint64_t>());
    events_.push_back(message.at("n").get<int>());
    changed_.notify_all();
  }
  void add(const std::vector<relay::HubFrame>& frames) {
    for (const auto& frame : frames) add(frame.text());
  }
  // Waits until `count` messages came, or the patience ran out.
  std::vector<std::uint64_t> wait_for(std::size_t count) {
    std::unique_lock held(lock_);
    changed_.wait_for(held, kPatience, [&] { return seqs_.size() >= count; });
    return seqs_;
  }
  std::vector<std::uint64_t> now() {
    std::lock_guard held(lock_);
    return seqs_;
  }
  // The events that came (their "n"), once `count` came or the patience ran out.
  std::vector<int> events(std::size_t count) {
    std::unique_lock held(lock_);
    changed_.wait_for(held, kPatience, [&] { return events_.size() >= count; });
    return events_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::uint64_t> seqs_;
  std::vector<int> events_;
};

class StandInSocket : public relay::HubOutlet {
 public:
  StandInSocket(asio::any_io_executor executor, Written& written) : executor_(std::move(executor)), written_(written) {}

  bool try_hold() override {
    ++tries;
    if (busy || (busy_every != 0 && tries % busy_every == 0)) return false;
    return !held_.exchange(true);
  }
  void write_held(std::span<const Pieces> messages) override {
    EXPECT_TRUE(held_.load());
    if (gate.valid() && !messages.empty()) {
      if (!at_gate.exchange(true)) reached_gate.set_value();
      gate.wait();
    }
    for (const auto& [head, middle, tail] : messages) written_.add(std::string(head) + std::string(middle) + std::string(tail));
    held_ = false;
  }
  asio::any_io_executor executor() const override { return executor_; }

  std::atomic<bool> busy{false};
  std::atomic<int> busy_every{0};  // every so many tries finds the socket busy; 0: never
  std::atomic<int> tries{0};
  std::shared_future<void> gate;  // a write of messages waits for it, when set
  std::promise<void> reached_gate;  // once a write waits for the gate
  std::atomic<bool> at_gate{false};

 private:
  asio::any_io_executor executor_;
  Written& written_;
  std::atomic<bool> held_{false};
};

std::vector<std::uint64_t> range(std::uint64_t first, std::uint64_t last) {
  std::vector<std::uint64_t> numbers;
  for (auto n = first; n <= last; ++n) numbers.push_back(n);
  return numbers;
}

class HubWritersTest : public ::testing::Test {
 protected:
  relay::HubAttachment attach(std::optional<std::string> resume, std::uint64_t last_seq = 0) {
    auto attached = hub.attach(std::move(resume), last_seq, kStart);
    EXPECT_TRUE(attached.has_value());
    return std::move(*attached);
  }
  // What the connection's own writer is given within a short wait; none when it is still waiting.
  std::optional<HubNumbering::Pending> receive_now(relay::HubAttachment& attachment) {
    return base::async::block_on(runtime.executor(),
                                 attachment.receiver->receive_until(std::chrono::steady_clock::now() + 20ms));
  }

  // Clients that hand their sockets to the writers, enough that a broadcast goes to the writers to
  // deliver; each socket writes into `outputs`.
  std::vector<relay::HubAttachment> attach_written(std::size_t count) {
    std::vector<relay::HubAttachment> clients;
    for (std::size_t n = 0; n < count; ++n) {
      auto& out = *outputs.emplace_back(std::make_unique<Written>());
      auto& client = clients.emplace_back(attach("new"));
      client.receiver->write_through(std::make_shared<StandInSocket>(runtime.executor(), out));
    }
    return clients;
  }
  // Keeps every thread of the runtime, and so the hub's writers, busy until the promise is kept.
  std::promise<void> hold_runtime() {
    std::promise<void> release;
    auto released = release.get_future().share();
    std::latch busy(kThreads);
    for (std::size_t n = 0; n < kThreads; ++n) {
      asio::post(runtime.executor(), [&busy, released] {
        busy.count_down();
        released.wait();
      });
    }
    busy.wait();
    return release;
  }

  static constexpr std::size_t kThreads = 4;
  // What the stand-in sockets write into, for a test whose writers may still be sending when its body
  // ends: made before the runtime, so it outlives every write of the hub's writers.
  std::vector<std::unique_ptr<Written>> outputs;
  base::async::Runtime runtime{kThreads};
  Hub hub;
};

TEST_F(HubWritersTest, TheWritersSendWhatWasQueuedBeforeAndAfterTheHandOverAndWakeNoOne) {
  Written written;
  auto client = attach("new");
  hub.broadcast(event(1));  // while the first messages go out: kept for the writers
  const auto socket = std::make_shared<StandInSocket>(runtime.executor(), written);
  client.receiver->write_through(socket);
  for (int n = 2; n <= 5; ++n) hub.broadcast(event(n));
  EXPECT_EQ(written.wait_for(5), range(1, 5));
  // The wake-up of the first message is all the connection's own writer gets: it finds nothing.
  EXPECT_FALSE(receive_now(client).has_value());
}

// A busy socket gives the queue back to the connection's own writer, which sends it, and what came
// while it wrote, until the queue runs dry; then the hub's writers have the socket again.
TEST_F(HubWritersTest, ABusySocketGoesBackToItsOwnWriterUntilItsQueueRunsDry) {
  Written written;
  auto client = attach("new");
  const auto socket = std::make_shared<StandInSocket>(runtime.executor(), written);
  client.receiver->write_through(socket);
  socket->busy = true;
  hub.broadcast(event(1));
  const auto first = base::async::block_on(runtime.executor(), client.receiver->receive());
  ASSERT_EQ(first.standing, Standing::attached);
  written.add(first.messages);
  hub.broadcast(event(2));  // while the own writer writes
  const auto more = client.receiver->hand_back();
  ASSERT_TRUE(more.has_value());
  written.add(more->messages);
  EXPECT_FALSE(client.receiver->hand_back().has_value());

  socket->busy = false;
  hub.broadcast(event(3));
  EXPECT_EQ(written.wait_for(3), range(1, 3));
  EXPECT_FALSE(receive_now(client).has_value());  // the wake-up left from the second message finds nothing
}

TEST_F(HubWritersTest, TheOwnWriterStillLearnsThatItsQueueClosed) {
  Written written;
  auto older = attach("new");
  older.receiver->write_through(std::make_shared<StandInSocket>(runtime.executor(), written));
  auto newer = attach(older.resume_id, 0);
  EXPECT_EQ(base::async::block_on(runtime.executor(), older.receiver->receive()).standing, Standing::taken_over);

  newer.receiver->write_through(std::make_shared<StandInSocket>(runtime.executor(), written));
  hub.detach(newer.client, newer.connection, kStart);
  EXPECT_EQ(base::async::block_on(runtime.executor(), newer.receiver->receive()).standing, Standing::dropped);
}

// Its writer is held up by another connection of its share while the client's queue overflows:
// the writer finds the client dropped when it comes for the queue, and closes its connection.
TEST_F(HubWritersTest, AClientDroppedWhileItsWriterIsHeldUpIsClosedByItsWriter) {
  constexpr std::size_t kClients = 9;  // more than a delivery sends on its own thread
  auto& written = outputs;
  std::vector<relay::HubAttachment> clients;
  clients.reserve(kClients);
  std::promise<void> opened;
  std::future<void> stalled_at_gate;
  for (std::size_t n = 0; n < kClients; ++n) {
    auto& out = *written.emplace_back(std::make_unique<Written>());
    auto& client = clients.emplace_back(attach("new"));
    auto socket = std::make_shared<StandInSocket>(runtime.executor(), out);
    if (n == 0) {
      socket->gate = opened.get_future().share();
      stalled_at_gate = socket->reached_gate.get_future();
    }
    client.receiver->write_through(socket);
  }
  auto& stalled = clients[0];
  auto& dropped = clients[4];  // another connection of the same writer's share
  ASSERT_EQ(stalled.client % 4, dropped.client % 4);
  ASSERT_NE(stalled.client % 4, clients[1].client % 4);
  // The writer has taken the queues of its share and waits in the first send: from here every
  // message stays in the dropped client's queue, and the one past its capacity drops it.
  hub.broadcast(event(0));
  ASSERT_EQ(stalled_at_gate.wait_for(kPatience), std::future_status::ready);
  for (std::size_t n = 1; n <= HubNumbering::kQueueCapacity + 1; ++n) hub.broadcast(event(static_cast<int>(n)));
  // A connection of another writer is not held up.
  EXPECT_EQ(written[1]->wait_for(HubNumbering::kQueueCapacity + 2).size(), HubNumbering::kQueueCapacity + 2);
  opened.set_value();
  EXPECT_TRUE(base::async::block_on(runtime.executor(),
                                    base::async::with_deadline(dropped.closed.wait_for([](bool closed) { return closed; }),
                                                               std::chrono::steady_clock::now() + kPatience))
                  .has_value());
  EXPECT_EQ(base::async::block_on(runtime.executor(), dropped.receiver->receive()).standing, Standing::dropped);
}

// Producers on two threads, sockets found busy now and then, and the own writers sending what the
// busy ones gave back: every socket still gets every message once, in its order. Enough clients that
// each writer takes its share's queues in more than one turn.
TEST_F(HubWritersTest, ConcurrentBroadcastsReachEverySocketInOrderWhicheverSideWrites) {
  constexpr int kClients = 72;
  constexpr int kPerProducer = 300;
  auto& written = outputs;
  std::vector<relay::HubAttachment> clients;
  std::vector<base::async::TaskHandle> own_writers;
  clients.reserve(kClients);
  for (int n = 0; n < kClients; ++n) {
    auto& out = *written.emplace_back(std::make_unique<Written>());
    auto& client = clients.emplace_back(attach("new"));
    auto socket = std::make_shared<StandInSocket>(runtime.executor(), out);
    socket->busy_every = 3 + n % 5;
    client.receiver->write_through(socket);
    const auto receiver = client.receiver;
    own_writers.push_back(base::async::spawn(runtime.executor(), [](auto receiver, Written& out) -> asio::awaitable<void> {
      for (;;) {
        auto pending = std::optional(co_await receiver->receive());
        for (; pending; pending = receiver->hand_back()) {
          if (pending->standing != Standing::attached) co_return;
          out.add(pending->messages);
        }
      }
    }(receiver, out)));
  }
  const auto produce = [&](int first) -> asio::awaitable<void> {
    for (int n = first; n < first + kPerProducer; ++n) {
      co_await hub.make_room();
      hub.broadcast(event(n));
    }
  };
  auto one = base::async::spawn(runtime.executor(), produce(0));
  auto other = base::async::spawn(runtime.executor(), produce(kPerProducer));
  base::async::block_on(runtime.executor(), one.join());
  base::async::block_on(runtime.executor(), other.join());
  for (int n = 0; n < kClients; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(written[static_cast<std::size_t>(n)]->wait_for(2 * kPerProducer), range(1, 2 * kPerProducer));
  }
  for (auto& client : clients) hub.detach(client.client, client.connection, kStart);
  for (auto& writer : own_writers) base::async::block_on(runtime.executor(), writer.join());
}

// Everything given while the writers cannot run yet still reaches each client as it was given: a new
// client gets none of what came before it, a message to one client comes after the broadcasts before
// it, and a client that changes its chats gets what was broadcast before by the set it had then.
TEST_F(HubWritersTest, WhatIsGivenBeforeTheWritersDeliverReachesEachClientAsItWasGiven) {
  auto clients = attach_written(9);  // more than a delivery sends on its own thread
  auto release = hold_runtime();
  hub.broadcast(event(1));
  hub.send_to(clients[0].client, {std::nullopt, {{"type", "rpc_event"}, {"n", 2}}});
  auto late = attach_written(1);
  hub.broadcast(event(3));
  hub.set_subscriptions(clients[1].client, std::set<std::string>{"another chat"});
  hub.broadcast(event(4));
  release.set_value();

  EXPECT_EQ(outputs[0]->events(4), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(outputs[1]->events(2), (std::vector<int>{1, 3}));
  EXPECT_EQ(outputs[2]->events(3), (std::vector<int>{1, 3, 4}));
  EXPECT_EQ(outputs[9]->events(2), (std::vector<int>{3, 4}));
}

// A producer that makes room first waits while a writer has many broadcasts still to deliver, and
// goes on once they are delivered; no client is dropped for them.
TEST_F(HubWritersTest, AWritersLongInboxHoldsTheProducerUpAndDropsNoOne) {
  auto clients = attach_written(9);
  auto release = hold_runtime();
  for (std::size_t n = 1; n <= HubNumbering::kCrowdedLength; ++n) hub.broadcast(event(static_cast<int>(n)));
  base::async::Runtime producer{1};
  auto room = base::async::spawn(producer.executor(), hub.make_room());
  auto made = std::async(std::launch::async, [&] { base::async::block_on(producer.executor(), room.join()); });
  EXPECT_EQ(made.wait_for(50ms), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(made.wait_for(kPatience), std::future_status::ready);
  hub.broadcast(event(0));  // reaches only the clients still kept
  for (std::size_t n = 0; n < clients.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(outputs[n]->wait_for(HubNumbering::kCrowdedLength + 1), range(1, HubNumbering::kCrowdedLength + 1));
  }
}

}  // namespace

namespace {

// A writer whose share holds only connections that write for themselves still wakes them when it
// delivers a broadcast to them.
TEST_F(HubWritersTest, AShareOfOwnWritersIsWokenByItsWritersDelivery) {
  std::vector<relay::HubAttachment> own;
  for (std::size_t n = 0; n < 9; ++n) {
    auto client = attach("new");
    if (client.client % 4 == 0) {
      own.push_back(std::move(client));
    } else {
      auto& out = *outputs.emplace_back(std::make_unique<Written>());
      client.receiver->write_through(std::make_shared<StandInSocket>(runtime.executor(), out));
    }
  }
  ASSERT_EQ(own.size(), 2u);
  hub.broadcast(event(1));
  for (auto& client : own) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    const auto pending = base::async::block_on(runtime.executor(), client.receiver->receive_until(deadline));
    EXPECT_LT(std::chrono::steady_clock::now(), deadline) << "found only when the wait ran out";
    ASSERT_TRUE(pending.has_value());
    EXPECT_EQ(pending->messages.size(), 1u);
  }
}

}  // namespace
