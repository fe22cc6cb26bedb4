#pragma once
// A relay state over a temp folder with one browser device issued: for the checks of who may call a
// route, the Mac itself (the master token) or a device.
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "base/async/runtime.hpp"
#include "relay/server/assemble.hpp"
#include "relay/state/access.hpp"
#include "relay/state/relay_state.hpp"
#include "store/devices.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/relay/relay_options.hpp"

namespace relay_test {

inline constexpr const char* kToken = test_support::relay::kTestMasterKey;

class BrowserDeviceTest : public ::testing::Test {
 protected:
  BrowserDeviceTest() {
    state = relay::server::assemble(runtime.executor(), test_support::relay::relay_options(temp.path()));
    auto issued = state->access->devices->issue_browser("Chrome on Mac", std::chrono::system_clock::now());
    EXPECT_TRUE(issued.has_value());
    browser_key = issued->key;
    browser_id = issued->device.id;
  }

  test_support::TempDir temp;
  base::async::Runtime runtime{2};
  std::shared_ptr<relay::state::RelayState> state;
  std::string browser_key;
  std::string browser_id;
};

}  // namespace relay_test
