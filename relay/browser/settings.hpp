#pragma once
// What the relay sets of its browser: where the browser is looked for and how long each wait lasts.
#include <optional>

#include "relay/browser/discovery.hpp"
#include "relay/browser/timings.hpp"

namespace relay::browser {

struct BrowserSettings {
  Timings timings{};
  // Where the browser is looked for; none: this process's environment at each look.
  std::optional<SearchEnvironment> search;
};

}  // namespace relay::browser
