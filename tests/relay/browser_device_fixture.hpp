#pragma once
// A relay state over a temp folder with one browser device issued: for the checks of who may call a
// route, the Mac itself (the master token) or a device.
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "base/async/runtime.hpp"
#include "relay/state/relay_state.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/store/memory_secret_store.hpp"
#include "tests/support/store/quiet_probe.hpp"

namespace relay_test {

inline constexpr const char* kToken = "master-key-0123456789";

class BrowserDeviceTest : public ::testing::Test {
 protected:
  BrowserDeviceTest() {
    relay::state::RelayOptions o;
    o.config.port = 43121;
    o.config.token = kToken;
    o.paths = {.support = temp.path() / "support", .legacy = temp.path() / "legacy", .sessions = temp.path() / "sessions"};
    o.pi_path = "/opt/pi/bin/pi";
    o.probe = std::make_unique<test_support::QuietProbe>();
    o.secrets = std::make_shared<test_support::MemorySecretStore>();
    state = relay::state::RelayState::create(runtime.executor(), std::move(o));
    auto issued = state->devices->issue_browser("Chrome on Mac", std::chrono::system_clock::now());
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
