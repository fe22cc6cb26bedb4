#pragma once
// What the simulator panel runs for a simulator besides the simulator itself: a recorder that writes
// a video until it receives SIGINT, and a stream helper this service started.
#include <filesystem>

#include "base/process/child.hpp"

namespace relay::simulator {

struct Recording {
  base::process::Child recorder;
  std::filesystem::path video;
};

// A stream helper is stopped by its own tool, by the simulator's UDID; nothing else is kept of it.
struct Owned {};

}  // namespace relay::simulator
