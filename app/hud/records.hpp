#pragma once
// The JSON forms of the HUD records the page exchanges with the desktop: the request to open a panel
// (object or array form; the url may be missing and is replaced anyway) and the open panel.
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/read.hpp"
#include "mac/hud/hud_window.hpp"

namespace app::hud {

struct HudOpenRequestRecord {
  std::string sessionId;
  std::string machineId;
  std::string title;
  std::optional<std::string> url;
};

// {"key","sessionId","machineId","title"}
nlohmann::ordered_json to_json(const mac::hud::HudWindow& window);

}  // namespace app::hud

template <>
struct core::read::RecordTraits<app::hud::HudOpenRequestRecord> {
  static constexpr std::string_view name = "HudOpenRequest";
  static constexpr auto members = std::tuple{required("sessionId", &app::hud::HudOpenRequestRecord::sessionId),
                                             required("machineId", &app::hud::HudOpenRequestRecord::machineId),
                                             required("title", &app::hud::HudOpenRequestRecord::title),
                                             optional("url", &app::hud::HudOpenRequestRecord::url)};
};
