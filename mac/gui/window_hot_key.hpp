#pragma once
// The global Control-Option-W (mac/hotkey/window_hot_key.hpp) on X11: W grabbed on the root window with
// Control and Alt, also with Caps Lock and Num Lock held, so the locks do not hide the key. Pressed
// anywhere, the key's handler (a filter of the root window's events on the main thread) hands the
// frontmost ordinary window of another process, as `windows` lists them, to the registered callback.
// Another client's grab of the key refuses the registration with X's BadAccess code (10).
#include <memory>

#include "mac/hotkey/window_hot_key.hpp"
#include "mac/timings.hpp"
#include "mac/window_system.hpp"

namespace mac::gui {

std::shared_ptr<hotkey::HotKeyRegistry> window_hot_keys(std::shared_ptr<WindowSystem> windows, Timings timings = {});

}  // namespace mac::gui
