#pragma once
// A wall clock for the relay state that moves only when the test says so; it starts at
// 2026-01-01T00:00:00Z.
#include <atomic>
#include <chrono>
#include <cstdint>

#include "relay/state/timings.hpp"

namespace test_support {

class ManualClock {
 public:
  ::relay::state::WallClock clock() {
    return [this] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(millis.load())); };
  }
  void advance(std::chrono::milliseconds by) { millis += by.count(); }
  std::int64_t now_ms() const { return millis.load(); }
  std::atomic<std::int64_t> millis{1'767'225'600'000};
};

}  // namespace test_support
