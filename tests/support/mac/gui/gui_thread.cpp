#include "tests/support/mac/gui/gui_thread.hpp"

#include "mac/gui/main_context.hpp"

namespace test_support::mac::gui {

// The suite's main thread runs the loop (suite.hpp).
void post_to_gui(std::function<void()> job) { ::mac::gui::post_to_main_thread(std::move(job)); }

}  // namespace test_support::mac::gui
