/*
 * Checks how work passes from a worker to the thread that owns a SerialQueue, and what the caller
 * gets when that thread does not serve it. The fixture registers a queue made on the test's
 * thread, workers call run_on_main through std::async, and serve_until runs the queue until the
 * worker's future is ready. The registration is shared by the whole process, so it is set before
 * each fixture test and cleared after it. The SerialQueue tests at the end use a queue directly,
 * without registering it.
 */
#include <atomic>
#include <chrono>
#include <expected>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mac/main_thread/run_on_main.hpp"
#include "mac/main_thread/serial_queue.hpp"

namespace mac::main_thread {
namespace {

using namespace std::chrono_literals;

// The test's thread is the main thread: it made the queue, and only it runs it.
class RunOnMainTest : public testing::Test {
 protected:
  void SetUp() override { set_main_queue(queue_); }
  void TearDown() override { set_main_queue(nullptr); }

  // Runs the main loop until `done` is ready, then lets the loop run out.
  template <class T>
  T serve_until(std::future<T>& done) {
    // This thread is busy inside run(), so another one has to wait for the future and stop the
    // loop. The stop comes after wait() has returned, so get() below neither blocks nor touches
    // the future while the stopper is using it.
    std::jthread stopper([&] {
      done.wait();
      queue_->stop();
    });
    queue_->run();
    return done.get();
  }

  std::shared_ptr<SerialQueue> queue_ = std::make_shared<SerialQueue>();
  // Keeps the test without a running loop short: its worker gives up after 50 ms.
  const Timings short_wait{.main_thread_wait = 50ms};
};

// Nothing runs the queue here, so posting the work and waiting for it would leave the thread
// waiting for itself until the time ran out.
TEST_F(RunOnMainTest, OnTheMainThreadTheWorkRunsInlineWithoutALoop) {
  const auto caller = std::this_thread::get_id();
  auto ran_on = run_on_main("listing HUD panels", [] { return std::this_thread::get_id(); }, short_wait);
  ASSERT_TRUE(ran_on.has_value());
  EXPECT_EQ(*ran_on, caller);
  EXPECT_TRUE(on_main_thread());
}

TEST_F(RunOnMainTest, AWorkerGetsTheValueFromTheRunningLoop) {
  const auto main = std::this_thread::get_id();
  auto answer = std::async(std::launch::async, [&] {
    EXPECT_FALSE(on_main_thread());
    return run_on_main("listing HUD panels", [main] { return std::this_thread::get_id() == main; });
  });
  const auto ran = serve_until(answer);
  ASSERT_TRUE(ran.has_value());
  EXPECT_TRUE(*ran);
}

// The work's own expected is returned as it is, not wrapped in a second one; if it were wrapped,
// has_value() would be true and the failure would sit one level down.
TEST_F(RunOnMainTest, TheWorksOwnResultWithAMacErrorComesBackUnchanged) {
  auto answer = std::async(std::launch::async, [] {
    return run_on_main("closing a HUD panel",
                       []() -> std::expected<void, MacError> { return std::unexpected(MacError::Unavailable{"HUD window is not open"}); });
  });
  const auto closed = serve_until(answer);
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error(), MacError(MacError::Unavailable{"HUD window is not open"}));
}

TEST_F(RunOnMainTest, WithoutARunningLoopTheCallerGivesUpAndTheWorkStillRunsLater) {
  std::atomic<int> runs = 0;
  auto answer = std::async(std::launch::async, [&] {
    return run_on_main("listing HUD panels", [&runs] { return ++runs; }, short_wait);
  });
  // Waits with a plain get instead of serve_until, so that the loop stays idle while the worker's
  // 50 ms pass.
  const auto listed = answer.get();
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error().message(), "listing HUD panels needs the macOS main run loop, which is not running");
  EXPECT_EQ(runs, 0);

  // The loop starts: the queued work takes effect once, and its value goes nowhere.
  queue_->post([this] { queue_->stop(); });
  // The stop was posted behind the abandoned work, so the loop runs that work first, taking runs
  // from 0 to 1, and then ends.
  queue_->run();
  EXPECT_EQ(runs, 1);
}

TEST_F(RunOnMainTest, WithNoMainQueueAtAllTheCallFailsAtOnce) {
  set_main_queue(nullptr);
  // With an hour's wait allowed, the test would hang if the missing queue were noticed only by
  // timing out.
  const auto closed = run_on_main("closing every HUD panel", [] {}, Timings{.main_thread_wait = 1h});
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error(), MacError(MacError::MainRunLoopNotRunning{"closing every HUD panel"}));
  // Without a registered queue no thread counts as the main one, not even this one.
  EXPECT_FALSE(on_main_thread());
}

TEST(SerialQueueTest, JobsRunInPostingOrderAndDelayedOnesWhenTheyAreDue) {
  SerialQueue queue;
  std::vector<std::string> order;
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration delayed_after{};
  // Posted first but due last, so the order shows that a waiting job does not hold up those behind
  // it. Being the last to run, it also stops the loop.
  queue.post_after(30ms, [&] {
    order.push_back("delayed");
    delayed_after = std::chrono::steady_clock::now() - start;
    queue.stop();
  });
  queue.post([&] { order.push_back("first"); });
  queue.post([&] { order.push_back("second"); });
  queue.run();
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "delayed"}));
  // The clock was read before posting, so 30 ms is a firm lower bound; there is no upper one,
  // since a busy machine may run the job late.
  EXPECT_GE(delayed_after, 30ms);
}

TEST(SerialQueueTest, OnlyItsOwnThreadRunsIt) {
  SerialQueue queue;
  bool ran = false;
  queue.post([&] { ran = true; });
  std::thread([&] {
    EXPECT_FALSE(queue.on_main_thread());
    queue.run();  // returns at once
  }).join();
  EXPECT_FALSE(ran);
  // The first job is still queued after the other thread's attempt, so it runs ahead of this stop.
  queue.post([&] { queue.stop(); });
  queue.run();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace mac::main_thread
