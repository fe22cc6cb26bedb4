#pragma once
// The waits, ages and limits of the voice routes, and the monotonic clock that the voice list's age
// is measured on; tests shorten the first and pass their own clock.
#include <chrono>
#include <cstddef>
#include <functional>

namespace relay::voice {

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

struct Timings {
  // Whole requests to the voice service, per route.
  std::chrono::milliseconds list_request{8'000};
  std::chrono::milliseconds speech_request{180'000};
  std::chrono::milliseconds transcription_request{180'000};
  // How long an answered voice list is used again: a list from the service, and a failure.
  std::chrono::milliseconds list_fresh{60'000};
  std::chrono::milliseconds failure_fresh{5'000};
  // An upload refused for its size is read and dropped for at most this long, or up to this many
  // bytes of its body in all, before the refusal is answered.
  std::chrono::milliseconds drain_time{20'000};
  std::size_t drain_bytes = 104'857'600;
  MonotonicClock clock = [] { return std::chrono::steady_clock::now(); };
};

}  // namespace relay::voice
