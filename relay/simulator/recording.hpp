#pragma once
// What the simulator panel runs for a simulator besides the simulator itself: a recorder that writes
// a video until it receives SIGINT, and a stream helper this service started.
#include <cstdint>
#include <filesystem>

#include "base/process/child.hpp"

namespace relay::simulator {

struct Recording {
  base::process::Child recorder;
  std::filesystem::path video;
  std::int64_t started_ms = 0;  // since the Unix epoch
};

// A stream helper this relay started; it is stopped by its own tool, by the simulator's udid.
struct Owned {
  std::uint64_t viewers = 0;
  // Raised by every viewer's start and end, so that a delayed stop sees whether anything happened.
  std::uint64_t generation = 0;
};

}  // namespace relay::simulator
