#pragma once
// The main of a suite of the shell, whose process's main thread is the shell's main thread, as in the
// desktop role, and the X server it started for its whole run.
#include "tests/support/mac/xvfb.hpp"

namespace test_support::mac::gui {

// The suite's main: runs the tests on a thread of their own while the main thread runs GLib's default
// main context (gui_thread.hpp); their status.
int run_suite(int argc, char** argv);

// The suite's X server, for the test kit's helper windows of "another application".
const Xvfb& x_server();

}  // namespace test_support::mac::gui
