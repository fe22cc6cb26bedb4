#pragma once
// Every wait of the macOS layer; tests shorten them.
#include <chrono>
#include <cstdint>

namespace mac {

struct Timings {
  // How long a caller off the main thread waits for the main thread to run its work, after the last
  // wake-up.
  std::chrono::milliseconds main_thread_wait{2000};
  // How long the window system may take to describe its windows, and to take one window's picture.
  std::chrono::milliseconds shareable_content{15000};
  std::chrono::milliseconds screenshot{20000};
};

// The figures the time-out texts name, whatever the waits were shortened to.
inline constexpr std::uint64_t kShareableContentSeconds = 15;
inline constexpr std::uint64_t kScreenshotSeconds = 20;

}  // namespace mac
