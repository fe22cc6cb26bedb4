#pragma once
// The commands' waits; tests shorten them.
#include <chrono>

namespace app::commands {

struct Timings {
  std::chrono::milliseconds reload_delay{300};  // from a machine's removal to the windows' reload
};

}  // namespace app::commands
