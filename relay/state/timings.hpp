#pragma once
// The waits and ages of the relay state's directory, status and transcript code, and the wall clock
// that status ages are measured on; tests shorten the first and pass their own clock.
#include <chrono>
#include <functional>

namespace relay::state {

struct Timings {
  // A directory refresh that got its subscription answered waits this long for the snapshot.
  std::chrono::milliseconds directory_refresh_wait{2'000};
  // A process snapshot younger than this is used again instead of probing anew.
  std::chrono::milliseconds process_reuse{5'000};
  // The daemon's answer to giving up a transcript topic.
  std::chrono::milliseconds unsubscribe_deadline{15'000};
};

using WallClock = std::function<std::chrono::system_clock::time_point()>;

}  // namespace relay::state
