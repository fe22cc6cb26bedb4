#pragma once
// The relay's real route table on 127.0.0.1 with its sandbox-VM service signed in to the fake sandbox
// service; a real sshd stands in for the VMs once a test asks for one.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "relay/boat/service.hpp"
#include "relay/state/access.hpp"
#include "relay/state/capabilities.hpp"
#include "tests/support/base/http/client.hpp"
#include "tests/support/base/scoped_variable.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/relay/boat/fake_boat.hpp"
#include "tests/support/relay/boat/ssh_server.hpp"
#include "tests/support/relay/relay_harness.hpp"

namespace relay::routes::boat {

inline constexpr const char* kRelayKey = "boat-routes-master-key";

class BoatRelay : public testing::Test {
 protected:
  using Headers = std::vector<base::http::HeaderField>;

  BoatRelay() : relay(options()) {}

  test_support::relay::HarnessOptions options() {
    std::filesystem::create_directories(temp / "c");
    test_support::relay::HarnessOptions options{.support = temp / "support", .key = kRelayKey};
    options.boat.control_base = temp / "c";
    options.boat.login_user = test_support::boat::SshServer::login_name();
    options.boat.timings.ready_poll = std::chrono::milliseconds(5);
    options.boat.timings.ready_deadline = std::chrono::milliseconds(300);
    options.boat.timings.login_pause = std::chrono::milliseconds(20);
    options.boat.timings.login_deadline = std::chrono::milliseconds(10'000);
    return options;
  }

  // A device of the relay acting for the chat.
  static Headers device(const std::string& chat = "chat-a") {
    return {{"authorization", std::string("Bearer ") + kRelayKey}, {"x-pelorin-session", chat}};
  }
  // The chat's agent, by its capability.
  Headers agent(const std::string& chat = "chat-a") {
    return {{"authorization", "Bearer " + relay.state().access->capabilities->capability_for(chat)}};
  }

  test_support::http::Answer call(const std::string& method, const std::string& target, Headers headers,
                                  std::string body = {}) {
    auto answer = test_support::http::fetch(relay.port(), method, target, headers, std::move(body));
    EXPECT_TRUE(answer.has_value()) << answer.error();
    return answer.value_or(test_support::http::Answer{});
  }
  static nlohmann::json json_of(const test_support::http::Answer& answer) {
    return nlohmann::json::parse(answer.body, nullptr, false);
  }

  ::relay::boat::BoatService& service() { return *relay.state().features.boat; }

  // The VM as a running sandbox whose SSH is the real sshd.
  void serve_vm(const std::string& id) {
    if (!ssh) {
      ssh.emplace(temp / "sshd");
      boat.serve_ssh({ssh->authorized_keys(), ssh->host_key(), ssh->endpoint()});
    }
    boat.running(id);
  }

  test_support::TempDir temp;
  test_support::boat::FakeBoat boat;
  test_support::ScopedVariable key{"BOAT_API_KEY", test_support::boat::kBoatKey};
  test_support::ScopedVariable url{"BOAT_API_URL", boat.url()};
  test_support::ScopedVariable home{"HOME", (temp / "home").string()};
  std::optional<test_support::boat::SshServer> ssh;
  test_support::relay::RelayHarness relay;
};

}  // namespace relay::routes::boat
