#pragma once
// The HUD panels: small floating windows that each show one chat of a machine, at most one per panel
// key. Any thread may call; the window work runs on the main thread, and a caller off it waits for it
// a bounded time. One slot holds the handler told about panels that open and close.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mac/hud/hud_window.hpp"
#include "mac/hud/open_request.hpp"
#include "mac/mac_error.hpp"

namespace mac::hud {

// Called with the panel's key and whether it has just opened, while the slot is locked: it must not
// install or remove a handler itself.
using ChangeHandler = std::function<void(const std::string& key, bool open)>;

class HudPanels {
 public:
  virtual ~HudPanels() = default;
  // Replaces the held handler (nothing: none is held); when the slot cannot be used nothing changes.
  virtual void set_change_handler(std::optional<ChangeHandler> handler) = 0;
  // The open panels, by key.
  virtual std::expected<std::vector<HudWindow>, MacError> list() = 0;
  // Opens the panel of the request's key, or brings the open one to the front without reloading it.
  virtual std::expected<HudWindow, MacError> open(const HudOpenRequest& request) = 0;
  // The key as given, untrimmed: "HUD window is not open" when no panel has exactly that key.
  virtual std::expected<void, MacError> close(std::string_view key) = 0;
  virtual std::expected<void, MacError> close_all() = 0;
};

}  // namespace mac::hud
