#pragma once
// A relay on the real route table over a temp folder, whose simulator tool is a fake that lists the
// devices a test gives it, called with the Mac's own key.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/env/environment.hpp"
#include "base/http/headers.hpp"
#include "tests/support/base/http/client.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/relay/fake_xcrun.hpp"
#include "tests/support/relay/relay_harness.hpp"

namespace relay_test {

inline constexpr const char* kSimulatorKey = "simulator-master-key-0123";
inline const base::http::HeaderField kMaster{"authorization", std::string("Bearer ") + kSimulatorKey};

class SimulatorRelayTest : public ::testing::Test {
 protected:
  // `bin_folder`, below the temp folder, is the folder that the relay's children search for tools.
  SimulatorRelayTest(const std::string& listing, const std::filesystem::path& bin_folder) : bin(temp / bin_folder) {
    std::filesystem::create_directories(bin);
    xcrun.lists(listing);
  }
  // The relay stops before the fakes it runs and the variables it reads, which the tests own, go.
  void TearDown() override { relay.reset(); }

  // A relay's options with the fake tool, whose children get `children` as their whole environment.
  test_support::relay::HarnessOptions relay_options(base::env::Environment children) const {
    test_support::relay::HarnessOptions given{.support = temp / "support", .key = kSimulatorKey};
    given.simulator.xcrun = xcrun.path();
    given.simulator.child_environment = [children = std::move(children)] { return children; };
    return given;
  }
  test_support::http::Answer call(std::string_view target, std::vector<base::http::HeaderField> headers = {kMaster},
                                  std::string_view method = "GET") {
    auto answer = test_support::http::fetch(relay->port(), method, target, headers);
    EXPECT_TRUE(answer.has_value()) << answer.error();
    return answer.value_or(test_support::http::Answer{});
  }

  test_support::TempDir temp;
  std::filesystem::path bin;
  test_support::relay::FakeXcrun xcrun{temp.path()};
  std::optional<test_support::relay::RelayHarness> relay;
};

}  // namespace relay_test
