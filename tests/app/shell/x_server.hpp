#pragma once
// The X server that the suite's process started for its whole run (main.cpp), for the test kit's
// helper windows of "another application".
#include "tests/support/mac/xvfb.hpp"

namespace shell_test {

extern const test_support::mac::Xvfb* the_x_server;
const test_support::mac::Xvfb& x_server();

}  // namespace shell_test
