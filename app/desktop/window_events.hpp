#pragma once
// What the desktop window learns of the world outside it: HUD panels that open and close, and the
// window hot key, which also brings the main window forward.
#include <cstdint>
#include <string>

#include "app/shell/app_handle.hpp"

namespace app::desktop::backend {

inline constexpr const char* kHudChangedEvent = "pelorin:hud-changed";
inline constexpr const char* kWindowHotKeyEvent = "pelorin:window-hotkey";

void on_hud_changed(shell::AppHandle& app, const std::string& key, bool open);
void on_window_hotkey(shell::AppHandle& app, std::uint32_t window_number);

// Unminimizes, shows and focuses the window, in that order.
void bring_forward(shell::Window& window);

}  // namespace app::desktop::backend
