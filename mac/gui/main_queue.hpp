#pragma once
// The macOS layer's main queue (mac/main_thread/main_queue.hpp) on the application's main thread:
// its jobs run on GLib's default main context. Application::run installs it while the loop runs.
#include <memory>

#include "mac/main_thread/main_queue.hpp"

namespace mac::gui {

std::shared_ptr<main_thread::MainQueue> glib_main_queue();

}  // namespace mac::gui
