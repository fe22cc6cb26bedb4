#pragma once
// The prompts answered, counted once a second from the start of the prompting, and the rate of the
// first and of the last minute of it: a turn that costs more as the chats grow shows as a last
// minute slower than the first.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace bench::load {

using Clock = std::chrono::steady_clock;

class Timeline {
 public:
  // Reads `count` at `start` and every second after it until the timeline is dropped.
  Timeline(const std::atomic<int>& count, Clock::time_point start)
      : thread_([this, &count, start] {
          for (auto next = start; !stop_.load(); next += std::chrono::seconds(1)) {
            std::this_thread::sleep_until(next);
            const std::lock_guard held(lock_);
            counts_.push_back(count.load());
          }
        }) {}
  ~Timeline() {
    stop_.store(true);
    thread_.join();
  }
  Timeline(const Timeline&) = delete;
  Timeline& operator=(const Timeline&) = delete;

  struct Rates {
    int window = 0;  // seconds in each of the two; shorter than a minute when the prompting was short
    double first = 0, last = 0;  // counted per second
    int count_at_last = 0;       // the count when the last window began
  };

  // The first and the last window of the `seconds` that the prompting lasted, both of a minute, or of
  // half of it when it was shorter than two minutes.
  Rates rates(int seconds) {
    const std::lock_guard held(lock_);
    const int end = std::min<int>(seconds, static_cast<int>(counts_.size()) - 1);
    Rates rates;
    rates.window = std::min(60, end / 2);
    if (rates.window == 0) return rates;
    const auto at = [this](int second) { return counts_[static_cast<std::size_t>(second)]; };
    rates.first = static_cast<double>(at(rates.window) - at(0)) / rates.window;
    rates.last = static_cast<double>(at(end) - at(end - rates.window)) / rates.window;
    rates.count_at_last = at(end - rates.window);
    return rates;
  }

 private:
  std::mutex lock_;
  std::vector<int> counts_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace bench::load
