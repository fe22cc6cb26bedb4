#include "app/desktop/window_events.hpp"

#include <nlohmann/json.hpp>

namespace app::desktop::backend {

void on_hud_changed(shell::AppHandle& app, const std::string& key, bool open) {
  // The sorted object type writes "key" before "open", the order the front end is promised.
  app.emit(kHudChangedEvent, nlohmann::json{{"key", key}, {"open", open}});
}

void on_window_hotkey(shell::AppHandle& app, std::uint32_t window_number) {
  app.emit(kWindowHotKeyEvent, window_number);
  if (const auto window = app.window(shell::kMainWindow)) bring_forward(*window);
}

void bring_forward(shell::Window& window) {
  window.unminimize();
  window.show();
  window.set_focus();
}

}  // namespace app::desktop::backend
