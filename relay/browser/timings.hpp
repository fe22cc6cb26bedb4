#pragma once
// Every wait of the browser control, at the values the product uses; tests shorten them.
#include <chrono>

#include "relay/browser/cdp.hpp"

namespace relay::browser {

// The waits of closing the browser for good.
struct ClosingTimings {
  std::chrono::milliseconds answer{3'000};  // for Browser.close
  int checks = 20;                         // then the looks for the connection's end, a pause apart
  std::chrono::milliseconds pause{100};
};

struct Timings {
  cdp::Timings cdp{};
  std::chrono::milliseconds navigate{8'000};      // a load that has not answered by then counts as started
  std::chrono::milliseconds new_tab_look{150};    // between two looks at a tab a page opened by itself
  int new_tab_looks = 10;
  std::chrono::milliseconds nudge{350};           // each of the two waits for a screencast frame
  std::chrono::milliseconds version_probe{5'000};  // the browser's --version run
  std::chrono::milliseconds devtools_ready{20'000};  // a started browser's wait for its first DevTools answer
  // The looks for the end of a browser that no keeper serves, sent SIGTERM before a new one starts.
  ClosingTimings unkept{};
};

// The idle clean-up's period and limits.
struct IdleTimings {
  std::chrono::milliseconds period{30'000};
  std::chrono::milliseconds page_idle{1'800'000};    // an unwatched page unused this long is closed
  std::chrono::milliseconds browser_idle{600'000};   // a browser without pages this long is closed
  ClosingTimings closing{};
};

}  // namespace relay::browser
