#pragma once
// The session manager against daemons that live in the test process: one at this build's own socket
// in place of the current daemon, others as drains, each answering calls as the test scripts them.
#include <memory>
#include <string>
#include <vector>

#include "tests/support/pi/manager_fixture.hpp"
#include "tests/support/pi/fake_agentd.hpp"
#include "tests/support/pi/fake_agentd_script.hpp"

namespace manager_test {

using test_support::calls_of;
using test_support::failure;
using test_support::result;

inline std::vector<std::string> methods_of(test_support::FakeAgentd& fake) {
  std::vector<std::string> methods;
  for (const auto& frame : fake.received()) methods.push_back(frame.value("method", ""));
  return methods;
}

// Answers a call itself and says so, or leaves it to the fake's default answer: a success with an
// empty object, and for "session.state" a model that is not retired.
using Answer = std::function<bool(test_support::FakeAgentd&, const nlohmann::json& call)>;

class FakeDaemonTest : public ManagerTest {
 protected:
  // A daemon of this build and version that the manager takes as its current one.
  std::unique_ptr<test_support::FakeAgentd> fake_current(Answer answer, nlohmann::json open = nlohmann::json::array()) {
    return answering(test_support::fake_current(env.config(), std::move(open)), std::move(answer));
  }

  // A daemon of another build, which the manager adopts as a drain.
  std::unique_ptr<test_support::FakeAgentd> fake_drain(Answer answer, nlohmann::json open) {
    std::filesystem::create_directories(env.support());
    return answering(test_support::fake_at(env.support() / "agentd-fedcba987654.sock", std::move(open)),
                     std::move(answer));
  }

 private:
  static std::unique_ptr<test_support::FakeAgentd> answering(std::unique_ptr<test_support::FakeAgentd> fake,
                                                              Answer answer) {
    fake->on_frame([answer = std::move(answer)](test_support::FakeAgentd& daemon, const nlohmann::json& call) {
      if (answer && answer(daemon, call)) return;
      if (call.value("method", "") == "session.state") {
        daemon.send(result(call, true, {{"model", {{"provider", "builtin"}, {"id", "offline"}}}}));
      } else {
        daemon.send(result(call, true, nlohmann::json::object()));
      }
    });
    return fake;
  }
};

}  // namespace manager_test
