// Waits, wakes and cancellations of every primitive meeting on several threads of one runtime, with no
// strand anywhere: the shape of a role's runtime, where a task's waits, the wakes from other tasks and the
// deadlines or dropped handles that cancel them all land on whichever thread is free.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "base/async/block_on.hpp"
#include "base/async/broadcast.hpp"
#include "base/async/deadline.hpp"
#include "base/async/mutex.hpp"
#include "base/async/notify.hpp"
#include "base/async/once_cell.hpp"
#include "base/async/oneshot.hpp"
#include "base/async/runtime.hpp"
#include "base/async/semaphore.hpp"
#include "base/async/task.hpp"
#include "base/async/watch.hpp"
#include "tests/support/base/async_helpers.hpp"
#include "tests/support/base/eventually.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;
using base::async::block_on;
using base::async::Runtime;
using base::async::with_deadline;
using test_support::yield;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kThreads = 4;
constexpr int kWaiters = 12;
constexpr int kRounds = 200;
constexpr int kWakers = 2;
constexpr auto kPatience = 60s;  // only a hang comes near it

// Deadlines this short run out while wakes are on their way, so the deadline's cancellation and the
// wake meet on different threads.
Clock::time_point soon(int round) { return Clock::now() + std::chrono::microseconds(round % 40); }

asio::awaitable<void> wait_until(const std::atomic<int>& count, int wanted) {
  (void)co_await test_support::co_eventually([&count, wanted] { return count.load() >= wanted; });
}

struct Contest {
  const char* primitive;
  std::function<asio::awaitable<void>(int round)> wait_once;  // one bounded wait of one waiter
  std::function<void(int round)> wake;                        // one wake by a waker; empty when waiters wake each other
};

// Every waiter runs its rounds while the wakers keep waking; all of them must come through.
void run(const Contest& contest) {
  Runtime runtime(kThreads);
  std::atomic<int> through{0};
  std::atomic<int> wakers_done{0};
  std::atomic<bool> stop{false};
  block_on(runtime.executor(), [&]() -> asio::awaitable<void> {
    for (int w = 0; w < kWaiters; ++w) {
      asio::co_spawn(
          runtime.executor(),
          [&, w]() -> asio::awaitable<void> {
            for (int round = 0; round < kRounds; ++round) co_await contest.wait_once(w + round);
            ++through;
          },
          asio::detached);
    }
    const int wakers = contest.wake ? kWakers : 0;
    for (int k = 0; k < wakers; ++k) {
      asio::co_spawn(
          runtime.executor(),
          [&]() -> asio::awaitable<void> {
            for (int round = 0; !stop.load(); ++round) {
              contest.wake(round);
              co_await yield();
            }
            ++wakers_done;
          },
          asio::detached);
    }
    co_await wait_until(through, kWaiters);
    stop = true;
    co_await wait_until(wakers_done, wakers);
  }());
  EXPECT_EQ(through.load(), kWaiters);
}

}  // namespace

TEST(AcrossThreads, DeadlinesCancelWaitsWhileOtherThreadsWakeThem) {
  base::async::Notify notify;
  base::async::AsyncMutex mutex;
  base::async::Semaphore semaphore(2);
  base::async::Watch<int> watch(0);
  base::async::Broadcast<int> broadcast(4);
  std::vector<base::async::OnceCell<int>> cells(kRounds + kWaiters);
  std::atomic<int> holders{0};

  const std::vector<Contest> contests = {
      {"notify",
       [&](int round) -> asio::awaitable<void> { co_await with_deadline(notify.notified(), soon(round)); },
       [&](int round) { round % 2 ? notify.notify_one() : notify.notify_waiters(); }},
      {"mutex",
       [&](int round) -> asio::awaitable<void> {
         auto guard = co_await with_deadline(mutex.lock(), soon(round));
         if (!guard) co_return;
         EXPECT_EQ(holders.fetch_add(1), 0);
         co_await yield();
         holders.fetch_sub(1);
       },
       {}},
      {"semaphore",
       [&](int round) -> asio::awaitable<void> {
         auto permit = co_await with_deadline(semaphore.acquire(), soon(round));
         if (!permit) co_return;
         EXPECT_LT(holders.fetch_add(1), 2);
         co_await yield();
         holders.fetch_sub(1);
       },
       {}},
      {"watch",
       [&](int round) -> asio::awaitable<void> {
         auto receiver = watch.subscribe();
         co_await with_deadline(receiver.changed(), soon(round));
       },
       [&](int round) { watch.set(round); }},
      {"broadcast",
       [&](int round) -> asio::awaitable<void> {
         auto receiver = broadcast.subscribe();
         co_await with_deadline(receiver.receive(), soon(round));
       },
       [&](int round) { broadcast.send(round); }},
      {"one-shot",
       [&](int round) -> asio::awaitable<void> {
         auto channel = base::async::oneshot<int>();
         // Named first: g++ 12 destroys a temporary twice when the same expression also awaits.
         const auto executor = co_await asio::this_coro::executor;
         asio::post(executor, [sender = std::move(channel.first), round]() mutable { sender.send(round); });
         auto received = co_await with_deadline(channel.second.receive(), soon(round));
         if (received) {
           EXPECT_EQ(*received, round);
         }
       },
       {}},
      {"once-cell",
       [&](int round) -> asio::awaitable<void> {
         // Waiters meet on one cell per round: one runs the initialiser, the others wait for it.
         auto made = co_await with_deadline(cells[round].get_or_init([]() -> asio::awaitable<int> {
           co_await yield();
           co_return 7;
         }),
                                            soon(round));
         if (made) {
           EXPECT_EQ(*made, 7);
         }
       },
       {}},
  };
  for (const auto& contest : contests) {
    SCOPED_TRACE(contest.primitive);
    run(contest);
  }
  EXPECT_FALSE(mutex.is_locked());
  EXPECT_EQ(semaphore.available(), 2u);
}

// Threads outside the runtime (a socket's reader, a child's watcher) wake waiters without pause, so a
// waiter is often woken the moment it parks, resumed on another runtime thread and gone, frame and all,
// before the call that parked it has returned.
TEST(AcrossThreads, AWaiterWokenTheMomentItParksIsLeftAloneOnceItResumes) {
  constexpr int kParks = 2000;
  for (const bool bounded : {false, true}) {
    SCOPED_TRACE(bounded ? "notified_until" : "notified");
    Runtime runtime(kThreads);
    base::async::Notify notify;
    std::atomic<int> through{0};
    std::atomic<bool> stop{false};
    std::vector<std::jthread> wakers;
    for (int k = 0; k < kWakers; ++k) {
      wakers.emplace_back([&] {
        while (!stop.load()) notify.notify_waiters();
      });
    }
    block_on(runtime.executor(), [&]() -> asio::awaitable<void> {
      for (int w = 0; w < kWaiters; ++w) {
        asio::co_spawn(
            runtime.executor(),
            [&]() -> asio::awaitable<void> {
              for (int park = 0; park < kParks; ++park) {
                if (bounded) {
                  EXPECT_TRUE(co_await notify.notified_until(Clock::now() + kPatience));
                } else {
                  co_await notify.notified();
                }
              }
              ++through;
            },
            asio::detached);
      }
      co_await wait_until(through, kWaiters);
    }());
    stop = true;
    wakers.clear();
    EXPECT_EQ(through.load(), kWaiters);
  }
}

TEST(AcrossThreads, DroppedTaskHandlesCancelWaitsWhileOtherThreadsWakeThem) {
  constexpr int kTasks = 8;
  constexpr int kBatches = 100;
  base::async::Notify notify;
  std::atomic<int> ended{0};
  struct CountOnExit {
    std::atomic<int>& count;
    ~CountOnExit() { ++count; }
  };
  // Some tasks wait plainly, others through a deadline, so a drop reaches both kinds of wait.
  auto waits_on = [&](int task) -> asio::awaitable<void> {
    CountOnExit on_exit{ended};
    for (int round = 0;; ++round) {
      if (task % 2) {
        co_await notify.notified();
      } else {
        co_await with_deadline(notify.notified(), soon(round));
      }
    }
  };
  Runtime runtime(kThreads);
  std::atomic<bool> stop{false};
  std::atomic<int> wakers_done{0};
  block_on(runtime.executor(), [&]() -> asio::awaitable<void> {
    for (int k = 0; k < kWakers; ++k) {
      asio::co_spawn(
          runtime.executor(),
          [&]() -> asio::awaitable<void> {
            for (int round = 0; !stop.load(); ++round) {
              round % 2 ? notify.notify_one() : notify.notify_waiters();
              co_await yield();
            }
            ++wakers_done;
          },
          asio::detached);
    }
    for (int batch = 0; batch < kBatches; ++batch) {
      std::vector<base::async::TaskHandle> tasks;
      for (int task = 0; task < kTasks; ++task) tasks.push_back(base::async::spawn(runtime.executor(), waits_on(task)));
      co_await yield();
    }  // each batch's handles are dropped here, aborting their tasks
    co_await wait_until(ended, kTasks * kBatches);
    stop = true;
    co_await wait_until(wakers_done, kWakers);
  }());
  EXPECT_EQ(ended.load(), kTasks * kBatches);
}

TEST(AcrossThreads, ADeadlinePassesOnTheOperationsFailureAtOnceAndTheCallersCancellation) {
  Runtime runtime(kThreads);
  block_on(runtime.executor(), [&]() -> asio::awaitable<void> {
    auto fails = []() -> asio::awaitable<int> {
      co_await yield();
      throw std::runtime_error("broken pipe");
    };
    bool thrown = false;
    try {
      co_await with_deadline(fails(), Clock::now() + kPatience);
    } catch (const std::runtime_error& e) {
      thrown = std::string_view(e.what()) == "broken pipe";
    }
    EXPECT_TRUE(thrown);

    std::atomic<bool> unwound{false};
    auto sleeper = [&]() -> asio::awaitable<void> {
      struct Flag {
        std::atomic<bool>& flag;
        ~Flag() { flag = true; }
      } on_exit{unwound};
      co_await with_deadline(base::async::sleep_for(1h), Clock::now() + 1h);
    };
    { auto handle = base::async::spawn(runtime.executor(), sleeper()); }
    EXPECT_TRUE(co_await test_support::co_eventually([&] { return unwound.load(); }));
  }());
}
