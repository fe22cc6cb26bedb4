#pragma once
// One open HUD panel as callers see it.
#include <string>

namespace mac::hud {

struct HudWindow {
  std::string key;
  std::string session_id;
  std::string machine_id;
  std::string title;
  bool operator==(const HudWindow&) const = default;
};

}  // namespace mac::hud
