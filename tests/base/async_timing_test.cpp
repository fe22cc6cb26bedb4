#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <semaphore>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "base/async/block_on.hpp"
#include "base/async/blocking.hpp"
#include "base/async/deadline.hpp"
#include "base/async/interval.hpp"
#include "base/async/runtime.hpp"
#include "base/async/task.hpp"
#include "tests/support/base/async_helpers.hpp"
#include "tests/support/base/eventually.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;
using base::async::block_on;
using base::async::Runtime;
using Clock = std::chrono::steady_clock;

TEST(Interval, TheNextTickFallsOnTheGridAfterTheTickWasTaken) {
  constexpr auto period = 100ms;
  const Clock::time_point due{10s};
  struct Case {
    const char* name;
    Clock::duration taken_late_by;
    Clock::duration next_after_due;
  };
  const Case cases[] = {
      {"taken on time", 0ms, period},
      {"taken late within the period", 99ms, period},
      {"taken on the next grid point, which is then past", period, 2 * period},
      {"busy past three ticks: they are skipped, not burst", 3 * period + period / 2, 4 * period},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base::async::next_tick(due, due + c.taken_late_by, period) - due, c.next_after_due);
  }
}

TEST(Interval, FirstTickComesAtOnceAndTheNextWaitsForItsPeriod) {
  // A period no run takes: the bounds below hold however late the threads are scheduled.
  constexpr auto period = 1h;
  Runtime runtime(1);
  block_on(runtime.executor(), [&]() -> asio::awaitable<void> {
    base::async::Interval interval(co_await asio::this_coro::executor, period);
    EXPECT_TRUE(co_await base::async::with_deadline(interval.tick(), Clock::now() + 60s));
    EXPECT_FALSE(co_await base::async::with_deadline(interval.tick(), Clock::now() + 20ms));
  }());
}

namespace {

asio::awaitable<void> sleep_announced(std::binary_semaphore& waiting) {
  waiting.release();
  co_await base::async::sleep_for(1h);
}

// A deadline race inside another, as a call bounds its connect within its whole exchange. `held` lives
// in the outer frame: it is freed only when the task's frames are.
asio::awaitable<void> nested_races(std::shared_ptr<int> held, std::binary_semaphore& waiting) {
  auto inner = [](std::binary_semaphore& waiting) -> asio::awaitable<void> {
    (void)co_await base::async::with_deadline(sleep_announced(waiting), Clock::now() + 1h);
  };
  (void)co_await base::async::with_deadline(inner(waiting), Clock::now() + 1h);
  (void)held;
}

}  // namespace

// The races' operations are dropped unfinished with the runtime; the races must let go of the frames
// that wait on them rather than keep them, and everything those hold, for ever.
TEST(Deadline, ARuntimeTornDownMidRaceFreesTheWaitingTask) {
  auto runtime = std::make_unique<Runtime>(2);
  std::binary_semaphore waiting{0};
  auto held = std::make_shared<int>(0);
  const std::weak_ptr<int> probe = held;
  base::async::spawn(runtime->executor(), nested_races(std::move(held), waiting)).detach();
  waiting.acquire();
  runtime.reset();
  EXPECT_TRUE(probe.expired());
}

TEST(TaskHandle, DroppingTheHandleAbortsTheCoroutineAtItsNextWait) {
  Runtime runtime(2);
  block_on(runtime.executor(), [&]() -> asio::awaitable<void> {
    // Written by the task on another thread while this coroutine polls them.
    std::atomic<bool> finished_normally{false};
    std::atomic<bool> unwound{false};
    struct Flag {
      std::atomic<bool>& flag;
      ~Flag() { flag = true; }
    };
    // A coroutine lambda must outlive its coroutine: it holds the captures.
    auto sleeper = [&]() -> asio::awaitable<void> {
      Flag on_exit{unwound};
      co_await base::async::sleep_for(10s);
      finished_normally = true;
    };
    base::async::TaskHandle watcher;
    {
      auto handle = base::async::spawn(runtime.executor(), sleeper());
      watcher = std::move(handle);
    }
    EXPECT_FALSE(watcher.finished());
    watcher = base::async::TaskHandle();  // dropping the last handle aborts the task
    EXPECT_TRUE(co_await test_support::co_eventually([&] { return unwound.load(); }));
    EXPECT_FALSE(finished_normally);
  }());
}

// Stopping a service aborts its task and then frees what the task uses: the join in between must
// wait for the unwinding, not answer at once because the handle was aborted.
TEST(TaskHandle, AnAbortedTaskIsJoinedOnlyOnceItHasUnwound) {
  Runtime runtime(2);
  block_on(runtime.executor(), [&]() -> asio::awaitable<void> {
    std::atomic<bool> unwound{false};
    struct Flag {
      std::atomic<bool>& flag;
      ~Flag() { flag = true; }
    };
    auto sleeper = [&]() -> asio::awaitable<void> {
      Flag on_exit{unwound};
      co_await base::async::sleep_for(10s);
    };
    auto handle = base::async::spawn(runtime.executor(), sleeper());
    handle.abort();
    handle.abort();
    co_await handle.join();
    EXPECT_TRUE(unwound);
    EXPECT_TRUE(handle.finished());
  }());
}

TEST(TaskHandle, JoinWaitsForTheEndAndDetachLetsTheCoroutineRunOn) {
  Runtime runtime(2);
  block_on(runtime.executor(), [&]() -> asio::awaitable<void> {
    bool ran = false;
    auto short_job = [&]() -> asio::awaitable<void> {
      co_await base::async::sleep_for(2ms);
      ran = true;
    };
    auto handle = base::async::spawn(runtime.executor(), short_job());
    co_await handle.join();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(handle.finished());

    std::atomic<bool> detached_ran{false};  // polled while the task runs on another thread
    auto detached_job = [&]() -> asio::awaitable<void> {
      co_await base::async::sleep_for(2ms);
      detached_ran = true;
    };
    base::async::spawn(runtime.executor(), detached_job()).detach();
    EXPECT_TRUE(co_await test_support::co_eventually([&] { return detached_ran.load(); }));
  }());
}

// A task started from inside another gets a strand of its own on the pool, not one nested in its
// parent's: it runs while the parent's strand is busy.
TEST(TaskHandle, ATaskStartedFromATaskRunsWhileItsParentIsBusy) {
  Runtime runtime(2);
  block_on(runtime.executor(), [&]() -> asio::awaitable<void> {
    std::atomic<bool> ran{false};
    auto job = [&]() -> asio::awaitable<void> {
      co_await test_support::yield();
      ran = true;
    };
    auto handle = base::async::spawn(co_await asio::this_coro::executor, job());
    EXPECT_TRUE(test_support::eventually([&] { return ran.load(); }));  // blocks, holding this strand
    co_await handle.join();
  }());
}

TEST(RunBlocking, RunsOffTheRuntimeThreadsAndReturnsValuesAndFailures) {
  Runtime runtime(1);
  block_on(runtime.executor(), [&]() -> asio::awaitable<void> {
    const auto caller = std::this_thread::get_id();
    auto where = co_await base::async::run_blocking([] { return std::this_thread::get_id(); });
    CO_ASSERT_VALUE(where);
    EXPECT_NE(*where, caller);
    EXPECT_EQ(std::this_thread::get_id(), caller);  // back on the runtime's thread

    auto failed = co_await base::async::run_blocking([]() -> int {
      throw std::runtime_error("disk on fire");
    });
    CO_ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "disk on fire");
  }());
}

namespace {

// Lets the job go from inside the runtime's teardown. Registered after the pool's own bookkeeping, it is
// shut down before it: the job can end only while the teardown is under way.
struct ReleaseAtTeardown : asio::execution_context::service {
  static inline asio::execution_context::id id;
  explicit ReleaseAtTeardown(asio::execution_context& context) : service(context) {}
  std::binary_semaphore* release = nullptr;
  void shutdown() override { release->release(); }
};

asio::awaitable<void> wait_on_job(std::binary_semaphore& started, std::binary_semaphore& release,
                                  std::atomic<bool>& ended, std::binary_semaphore& finished) {
  (void)co_await base::async::run_blocking([&] {
    started.release();
    release.acquire();
    ended = true;
    finished.release();
  });
}

}  // namespace

TEST(RunBlocking, ARuntimeIsTornDownOnlyOnceTheJobOfAnAbortedTaskHasResumedIt) {
  auto runtime = std::make_unique<Runtime>(2);
  std::binary_semaphore started{0}, release{0}, finished{0};
  std::atomic<bool> ended = false;
  auto task = base::async::spawn(runtime->executor(), wait_on_job(started, release, ended, finished));
  started.acquire();
  task.abort();
  asio::use_service<ReleaseAtTeardown>(runtime->context()).release = &release;
  runtime.reset();
  EXPECT_TRUE(ended);
  finished.acquire();  // the job is done with this test's locals
}
