#pragma once
// What the connections panel takes from outside the relay: the Mac's developer tools it probes, where
// it looks for the other tools, how it opens a terminal, its waits and the clock its cache reads. Every
// member defaults to the product's value; tests point the programs at fakes and move the clock.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "mac/terminal/terminal.hpp"

namespace relay::connections {

struct Timings {
  // One run of a probed program, and one check of Pi's latest version.
  std::chrono::milliseconds probe{6'000};
  std::chrono::milliseconds fetch{6'000};
  // How long a check of Pi's latest version is reused: one that found a version, and one that did not.
  std::chrono::milliseconds version_fresh{std::chrono::hours(6)};
  std::chrono::milliseconds no_version_fresh{std::chrono::minutes(10)};
};

struct Settings {
  std::filesystem::path xcode_select = "/usr/bin/xcode-select";
  std::filesystem::path xcrun = "/usr/bin/xcrun";
  // The folders searched for tools, in PATH form; none: the search path of the relay's children.
  std::optional<std::string> search_path;
  // The panel gives `open` a minute to hand the script to Terminal.
  mac::terminal::Settings terminal{.open_limit = std::chrono::minutes(1)};
  Timings timings;
  std::function<std::chrono::steady_clock::time_point()> monotonic_clock = [] {
    return std::chrono::steady_clock::now();
  };
};

// The folders searched for tools, as `settings` or this process chooses them.
std::string search_path(const Settings& settings);

}  // namespace relay::connections
