#pragma once
// Figures read once a second from the start of the prompting (the prompts answered, the CPU seconds of
// the service and of its agent daemon), and what they grew by in the first and in the last minute of
// it: a turn that costs more as the chats grow shows as a last minute slower than the first, and as
// more CPU per turn, which the machine's other load does not change as it changes the rate.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace bench::load {

using Clock = std::chrono::steady_clock;

class Timeline {
 public:
  using Reading = std::function<double()>;

  // Reads every figure at `start` and every second after it until the timeline is dropped.
  Timeline(std::vector<Reading> readings, Clock::time_point start)
      : readings_(std::move(readings)), thread_([this, start] {
          for (auto next = start; !stop_.load(); next += std::chrono::seconds(1)) {
            std::this_thread::sleep_until(next);
            std::vector<double> now;
            for (const auto& reading : readings_) now.push_back(reading());
            const std::lock_guard held(lock_);
            seconds_.push_back(std::move(now));
          }
        }) {}
  ~Timeline() {
    stop_.store(true);
    thread_.join();
  }
  Timeline(const Timeline&) = delete;
  Timeline& operator=(const Timeline&) = delete;

  struct Windows {
    int seconds = 0;                // in each window: a minute, or half the prompting when it was shorter
    std::vector<double> first, last;  // what each figure grew by in the window
    std::vector<double> at_last;      // each figure when the last window began
  };

  // The first and the last window of the `seconds` that the prompting lasted.
  Windows windows(int seconds) {
    const std::lock_guard held(lock_);
    const int end = std::min<int>(seconds, static_cast<int>(seconds_.size()) - 1);
    Windows windows;
    windows.seconds = std::min(60, end / 2);
    if (windows.seconds == 0) return windows;
    const auto at = [this](int second) -> const std::vector<double>& { return seconds_[static_cast<std::size_t>(second)]; };
    const int last_start = end - windows.seconds;
    for (std::size_t figure = 0; figure < readings_.size(); ++figure) {
      windows.first.push_back(at(windows.seconds)[figure] - at(0)[figure]);
      windows.last.push_back(at(end)[figure] - at(last_start)[figure]);
      windows.at_last.push_back(at(last_start)[figure]);
    }
    return windows;
  }

 private:
  const std::vector<Reading> readings_;
  std::mutex lock_;
  std::vector<std::vector<double>> seconds_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace bench::load
