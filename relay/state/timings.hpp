#pragma once
// The waits and ages of the relay state's directory, status and transcript code and of the commands
// that ask outside services, and the wall clock that status ages are measured on; tests shorten the
// first and pass their own clock.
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
  // A whole model discovery, every candidate endpoint together, and one request of it.
  std::chrono::milliseconds model_discovery{20'000};
  std::chrono::milliseconds model_discovery_request{18'000};
  // The OpenCode service's check of a new key; a check that runs out lets the key through.
  std::chrono::milliseconds opencode_key_check{12'000};
};

using WallClock = std::function<std::chrono::system_clock::time_point()>;

}  // namespace relay::state
