#pragma once
// A main queue run by a loop of our own: the thread that makes the queue is its main thread, and
// `run` there runs the jobs one at a time, in the order they come due, until `stop`.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "mac/main_thread/main_queue.hpp"

namespace mac::main_thread {

class SerialQueue final : public MainQueue {
 public:
  SerialQueue();

  bool on_main_thread() const override;
  void post(Job job) override;
  void post_after(std::chrono::milliseconds delay, Job job) override;

  // Runs jobs as they come due until `stop` is called; the jobs still queued then stay for a later
  // run. Returns at once on any thread but the main one.
  void run();
  // Makes `run` return after the job in hand; from any thread, a job included.
  void stop();

 private:
  using Clock = std::chrono::steady_clock;
  void enqueue(Clock::time_point due, Job job);

  const std::thread::id main_thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::pair<Clock::time_point, std::uint64_t>, Job> jobs_;  // by due time, then posting order
  std::uint64_t posted_ = 0;
  bool stopping_ = false;
};

}  // namespace mac::main_thread
