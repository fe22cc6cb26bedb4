#pragma once
// The HUD panels as the desktop back end sees them: one process-wide slot for the handler told about
// panels that open and close, and closing them all at exit.
#include <expected>
#include <functional>
#include <optional>
#include <string>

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
  virtual std::expected<void, MacError> close_all() = 0;
};

}  // namespace mac::hud
