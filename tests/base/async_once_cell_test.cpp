/*
 * Checks that concurrent callers of one OnceCell share a single run of the initialiser, and that a
 * cancelled run leaves the cell empty and usable. The first test counts runs and answers in
 * atomics, because its callers may resume on any of four threads.
 */
#include "base/async/once_cell.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "base/async/block_on.hpp"
#include "base/async/deadline.hpp"
#include "base/async/runtime.hpp"
#include "tests/support/base/eventually.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;
using base::async::block_on;
using base::async::OnceCell;
using base::async::Runtime;

TEST(OnceCell, RunsTheInitialiserOnceWhileLaterCallersWaitForItsValue) {
  Runtime runtime(4);
  OnceCell<int> cell;
  std::atomic<int> runs{0};
  std::atomic<int> answers{0};
  auto init = [&]() -> asio::awaitable<int> {
    ++runs;
    // The pause keeps the initialiser unfinished while other callers arrive, so they have to wait
    // for its value instead of finding it ready.
    co_await base::async::sleep_for(5ms);
    co_return 42;
  };
  block_on(runtime.executor(), [&]() -> asio::awaitable<void> {
    for (int i = 0; i < 6; ++i) {
      asio::co_spawn(
          runtime.executor(), [&]() -> asio::awaitable<void> {
            if (co_await cell.get_or_init(init) == 42) ++answers;
          },
          asio::detached);
    }
    EXPECT_EQ(co_await cell.get_or_init(init), 42);
    // The spawned callers refer to locals of this test, so the root stays until all six have
    // counted their answer.
    EXPECT_TRUE(co_await test_support::co_eventually([&] { return answers.load() == 6; }));
  }());
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(cell.get(), 42);
}

TEST(OnceCell, ACancelledInitialiserLetsTheNextCallerRunIt) {
  Runtime runtime(2);
  OnceCell<int> cell;
  block_on(runtime.executor(), [&]() -> asio::awaitable<void> {
    auto hangs = [&]() -> asio::awaitable<int> {
      co_await base::async::sleep_for(10s);
      co_return 1;
    };
    // The deadline cancels the initialiser in its ten-second sleep, so 1 is never stored. The cell
    // must also stop counting it as running, or the next call would wait for a value that never
    // comes.
    auto gave_up =
        co_await base::async::with_deadline(cell.get_or_init(hangs), std::chrono::steady_clock::now() + 5ms);
    EXPECT_FALSE(gave_up);
    EXPECT_FALSE(cell.get());
    EXPECT_EQ(co_await cell.get_or_init([]() -> asio::awaitable<int> { co_return 2; }), 2);
  }());
}
