/*
 * Starts a sleep of 600 seconds, so a child that no test stops still ends by itself; a failed
 * spawn fails the test.
 */
#include "tests/support/relay/pi_stand_in.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace test_support {

base::process::Child start_pi_stand_in() {
  base::process::Command sleeper;
  sleeper.program = "/bin/sleep";
  sleeper.arguments = {"600"};
  sleeper.own_process_group = true;
  auto child = base::process::spawn(sleeper);
  EXPECT_TRUE(child.has_value()) << child.error().message();
  return std::move(*child);
}

}  // namespace test_support
