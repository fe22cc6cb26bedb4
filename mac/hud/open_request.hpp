#pragma once
// The text rules of HUD panels: what a request to open one must hold, the key a panel is known by,
// and the name its frame is saved under. Nothing here touches a window.
#include <expected>
#include <string>
#include <string_view>

#include "mac/mac_error.hpp"

namespace mac::hud {

inline constexpr std::size_t kMaxSessionIdBytes = 256;
inline constexpr std::size_t kMaxMachineIdBytes = 128;
inline constexpr std::size_t kMaxTitleCharacters = 160;
inline constexpr std::string_view kDefaultTitle = "Agent chat";
inline constexpr std::string_view kAutosavePrefix = "pelorin-sh-hud-";
inline constexpr std::string_view kWindowTitleSuffix = " - pelorin sh HUD";

struct HudOpenRequest {
  std::string session_id;
  std::string machine_id;
  std::string title;
  std::string url;  // the address the panel's web view loads
};

// The request trimmed, within its limits, with the default title in place of an empty one.
std::expected<HudOpenRequest, MacError> validate_open_request(const HudOpenRequest& request);

// "{machine}:{session}", both trimmed; compared byte for byte and never split again.
std::string panel_key(std::string_view machine_id, std::string_view session_id);

// The prefix and the key with every character that is not a Unicode letter or number as one "-".
std::string autosave_name(std::string_view key);

// "{title} - pelorin sh HUD"
std::string window_title(std::string_view title);

}  // namespace mac::hud
