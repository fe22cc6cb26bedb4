#pragma once
// The desktop's main thread is the thread that runs the application (Application::run), whose loop is
// GLib's default main context: every window, web view, menu and dialog belongs to it. Work from other
// threads is queued on that context, never run where it was asked for.
#include <functional>

namespace mac::gui {

// Makes the calling thread the main thread; Application::run does this.
void become_main_thread();
bool on_main_thread();

// Runs `work` on the main thread: at once when called there, otherwise queued for the loop.
void run_on_main_thread(std::function<void()> work);

// Queued for the loop even when called on the main thread, so `work` runs after the current event.
void post_to_main_thread(std::function<void()> work);

}  // namespace mac::gui
