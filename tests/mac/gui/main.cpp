// The suite runs on the shell's main thread, with an X server of its own (tests/support/mac/gui/suite.hpp).
#include "tests/support/mac/gui/suite.hpp"

int main(int argc, char** argv) { return test_support::mac::gui::run_suite(argc, argv); }
