#pragma once
// What the relay sets of its browser: where the browser is looked for, the program that keeps it, and how
// long each wait lasts.
#include <filesystem>
#include <optional>

#include "relay/browser/discovery.hpp"
#include "relay/browser/timings.hpp"

namespace relay::browser {

struct BrowserSettings {
  Timings timings{};
  // Where the browser is looked for; none: this process's environment at each look.
  std::optional<SearchEnvironment> search;
  // The browser's keeper (keeper/run.hpp): the running executable, which has the keeper's role.
  std::filesystem::path keeper_program = "/proc/self/exe";
};

}  // namespace relay::browser
