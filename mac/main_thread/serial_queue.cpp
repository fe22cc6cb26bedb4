/*
 * Runs posted jobs on the thread that constructed the queue. Posting threads insert into a map
 * under the mutex and wake the loop, which looks at the earliest entry, waits until it is due and
 * takes it out to run.
 */
#include "mac/main_thread/serial_queue.hpp"

namespace mac::main_thread {

SerialQueue::SerialQueue() : main_thread_(std::this_thread::get_id()) {}

bool SerialQueue::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

void SerialQueue::post(Job job) { enqueue(Clock::now(), std::move(job)); }

void SerialQueue::post_after(std::chrono::milliseconds delay, Job job) {
  enqueue(Clock::now() + delay, std::move(job));
}

void SerialQueue::enqueue(Clock::time_point due, Job job) {
  {
    std::lock_guard hold(mutex_);
    // The counter keeps keys unique: two jobs due at the same instant would otherwise collide, and
    // `emplace` would drop the second.
    jobs_.emplace(std::pair{due, posted_++}, std::move(job));
  }
  changed_.notify_all();
}

void SerialQueue::stop() {
  {
    std::lock_guard hold(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
}

void SerialQueue::run() {
  if (!on_main_thread()) return;
  std::unique_lock hold(mutex_);
  while (!stopping_) {
    if (jobs_.empty()) {
      changed_.wait(hold);
      continue;
    }
    const auto first = jobs_.begin();
    if (first->first.first > Clock::now()) {
      // A new post or a stop also ends this wait, so the loop starts over and picks the first
      // entry afresh.
      changed_.wait_until(hold, first->first.first);
      continue;
    }
    Job job = std::move(first->second);
    jobs_.erase(first);
    // The job runs unlocked, so it can itself post or call `stop` without deadlocking on the
    // mutex.
    hold.unlock();
    job();
    hold.lock();
  }
  // Reset on the way out so that a later run can work; a `stop` made before `run` ends that run
  // before its first job.
  stopping_ = false;
}

}  // namespace mac::main_thread
