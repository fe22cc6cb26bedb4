/*
 * Polls a condition on the calling thread; the first check comes before any sleep, so one that
 * already holds returns at once.
 */
#include "tests/support/base/eventually.hpp"

#include <thread>

namespace test_support {

bool eventually(const std::function<bool()>& condition) {
  const auto give_up = std::chrono::steady_clock::now() + kEventuallyLimit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(kEventuallyPoll);
  }
  return true;
}

}  // namespace test_support
