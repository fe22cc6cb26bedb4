#pragma once
// The desktop back end's waits; tests shorten them.
#include <chrono>

namespace app::desktop {

struct Timings {
  std::chrono::milliseconds poll{1000};             // the bridge's open-request poll
  std::chrono::milliseconds restart_wait{15'000};   // for the service to go after a restart request
  std::chrono::milliseconds probe{100};             // between two looks at the service in that wait
  std::chrono::milliseconds request_limit{60'000};  // one request, from connecting to the end of the body
};

}  // namespace app::desktop
