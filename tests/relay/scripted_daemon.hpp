#pragma once
// An agent daemon in the test process at the socket of this build's current daemon, for a relay given
// the same launch settings: it answers each call as the test's script says, or with an empty success.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pi/agentd/config.hpp"
#include "tests/support/pi/fake_agentd.hpp"

namespace relay_test {

// The frame that answers `call` with a value, or with the daemon's error.
inline nlohmann::json answer(const nlohmann::json& call, nlohmann::json value) {
  return {{"t", "result"}, {"id", call["id"]}, {"ok", true}, {"value", std::move(value)}};
}
inline nlohmann::json refusal(const nlohmann::json& call, const std::string& code, const std::string& message) {
  return {{"t", "result"}, {"id", call["id"]}, {"ok", false}, {"error", {{"code", code}, {"message", message}}}};
}

class ScriptedDaemon {
 public:
  // The reply frame to a call; none for the default answer.
  using Script = std::function<std::optional<nlohmann::json>(const nlohmann::json& call)>;

  // The pid in its hello is 0: the daemon lives in this process, which nothing may signal.
  ScriptedDaemon(const pi::agentd::AgentdConfig& config, Script script) {
    config.spawn_secret.get_or_create();  // what a launch would have made, for the fake to be shown
    std::filesystem::create_directories(config.socket().parent_path());
    auto hello = test_support::FakeAgentd::hello();
    hello["pid"] = 0;
    fake_ = std::make_unique<test_support::FakeAgentd>(config.socket(), test_support::FakeAgentd::Script{.hello = hello});
    fake_->on_frame([script = std::move(script)](test_support::FakeAgentd& fake, const nlohmann::json& call) {
      auto reply = script ? script(call) : std::nullopt;
      fake.send(reply ? *reply : answer(call, nlohmann::json::object()));
    });
  }

  std::vector<nlohmann::json> calls(const std::string& method) const {
    std::vector<nlohmann::json> found;
    for (const auto& frame : fake_->received())
      if (frame.value("method", "") == method) found.push_back(frame);
    return found;
  }

 private:
  std::unique_ptr<test_support::FakeAgentd> fake_;
};

}  // namespace relay_test
