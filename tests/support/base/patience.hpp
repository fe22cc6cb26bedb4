#pragma once
// How much longer than usual the test kit waits for what a test started (a browser, an agent daemon, a
// server, an X server), for a machine busy with other work: the whole number in PELORIN_TEST_PATIENCE,
// 1 when it is unset. scripts/test hands the same number to CTest, whose time limit for each test grows
// with it. The product's own deadlines stay as they are: only the kit's waits, and the timings that the
// kit gives the product in place of them, grow.
//
//   config.timings.ready = test_support::patient(10s);
#include <chrono>

namespace test_support {

int patience();

template <class Rep, class Period>
std::chrono::duration<Rep, Period> patient(std::chrono::duration<Rep, Period> wait) {
  return wait * patience();
}

}  // namespace test_support
