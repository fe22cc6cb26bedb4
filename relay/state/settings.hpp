#pragma once
// What the relay was started with and keeps unchanged while it runs: the configuration, its folders and
// programs, the outside addresses its commands ask, and the waits and clock of its state. Nothing here
// takes a lock.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "relay/state/timings.hpp"
#include "store/config.hpp"
#include "store/paths.hpp"

namespace relay::state {

struct Settings {
  store::AppConfig config;
  store::SupportPaths paths;
  std::filesystem::path pi_path;
  std::optional<std::string> pi_version_url;
  // The OpenCode Zen service's base URL, asked to check a key before it is stored.
  std::string opencode_url;
  std::chrono::milliseconds ping_interval{30'000};
  std::chrono::milliseconds idle_timeout{90'000};
  // Where the container tool may be installed, first found wins.
  std::vector<std::filesystem::path> container_tools;
  Timings timings;
  WallClock wall_clock;
};

}  // namespace relay::state
