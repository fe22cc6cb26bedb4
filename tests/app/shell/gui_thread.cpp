#include "tests/app/shell/gui_thread.hpp"

#include "mac/gui/main_context.hpp"

namespace shell_test {

// The suite's main thread runs the loop (main.cpp).
void post_to_gui(std::function<void()> job) { mac::gui::post_to_main_thread(std::move(job)); }

}  // namespace shell_test
