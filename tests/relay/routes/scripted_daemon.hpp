#pragma once
// An agent daemon in the test process at the socket of this build's current daemon, for a relay given
// the same launch settings: it answers each call as the test's script says, or with an empty success.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pi/agentd/config.hpp"
#include "tests/support/pi/fake_agentd.hpp"
#include "tests/support/pi/fake_agentd_script.hpp"

namespace relay_test {

class ScriptedDaemon {
 public:
  // The reply frame to a call; none for the default answer.
  using Script = std::function<std::optional<nlohmann::json>(const nlohmann::json& call)>;

  ScriptedDaemon(const pi::agentd::AgentdConfig& config, Script script) {
    fake_ = test_support::fake_current(config);
    fake_->on_frame([script = std::move(script)](test_support::FakeAgentd& fake, const nlohmann::json& call) {
      auto reply = script ? script(call) : std::nullopt;
      fake.send(reply ? *reply : test_support::result(call, true, nlohmann::json::object()));
    });
  }

  std::vector<nlohmann::json> calls(const std::string& method) const { return test_support::calls_of(*fake_, method); }

 private:
  std::unique_ptr<test_support::FakeAgentd> fake_;
};

}  // namespace relay_test
