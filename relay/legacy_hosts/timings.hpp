#pragma once
// Every wait of the previous-version hosts: the defaults are the system's; tests shorten them.
#include <chrono>

namespace relay::legacy_hosts {

// How long a chat is carried at most while its Pi keeps working.
inline constexpr std::chrono::minutes kCarryLimit{120};

struct Timings {
  std::chrono::milliseconds scan_wait{10'000};    // a lookup waits this long for the scan
  std::chrono::milliseconds close_wait{10'000};   // the shutdown waits this long for each chat's hand-back
  std::chrono::milliseconds hello{5'000};         // a host names its chat within this
  std::chrono::milliseconds request{15'000};      // one limit over a request's write and its reply
  std::chrono::milliseconds poll{30'000};         // a busy chat's state is asked again after this
  std::chrono::milliseconds carry_limit{kCarryLimit};
  std::chrono::milliseconds exit_report{10'000};  // after the kill, the host reports its Pi's exit within this
};

}  // namespace relay::legacy_hosts
