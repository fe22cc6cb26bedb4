#pragma once
// The pauses and time limits of the coding tasks, the event stream and the recovery; tests shorten them.
#include <chrono>

namespace relay::code {

struct Timings {
  std::chrono::milliseconds ordering_poll{100};  // an earlier command of the session is unfinished
  std::chrono::milliseconds idle_poll{200};      // an input waits for an idle chat
  std::chrono::milliseconds state_call{15'000};
  std::chrono::milliseconds create_call{30'000};
  std::chrono::milliseconds action_call{30'000};
  std::chrono::milliseconds compaction_call{600'000};
  std::chrono::milliseconds recovery_call{15'000};
  std::chrono::milliseconds stream_pause{1'000};       // after an empty page of the event stream
  std::chrono::milliseconds stream_keep_alive{15'000};  // without an event
};

}  // namespace relay::code
