#pragma once
// The text that tells the agent about one window reference: which window of which application it is,
// the paths it shows, and how to get fresh pixels. The window's own texts come from other
// applications, so none of them can add a line to the block or end it early.
#include <string>

#include "core/window.hpp"

namespace app::windows {

// Lines joined by "\n", without one after the last.
std::string prompt_block(const core::window::WindowReference& reference);

}  // namespace app::windows
