#pragma once
// The session manager against daemons that live in the test process: one at this build's own socket
// in place of the current daemon, others as drains, each answering calls as the test scripts them.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/pi/manager_fixture.hpp"
#include "tests/support/pi/fake_agentd.hpp"

namespace manager_test {

inline nlohmann::json result(const nlohmann::json& call, bool ok, nlohmann::json body) {
  nlohmann::json frame = {{"t", "result"}, {"id", call["id"]}, {"ok", ok}};
  frame[ok ? "value" : "error"] = std::move(body);
  return frame;
}

inline nlohmann::json failure(const nlohmann::json& call, const std::string& code, const std::string& message) {
  return result(call, false, {{"code", code}, {"message", message}});
}

inline std::vector<nlohmann::json> calls_of(test_support::FakeAgentd& fake, const std::string& method) {
  std::vector<nlohmann::json> found;
  for (const auto& frame : fake.received())
    if (frame.value("method", "") == method) found.push_back(frame);
  return found;
}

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
  // A daemon of this build and version that the manager takes as its current one. The pid is 0: the
  // fake lives in this process, which nothing may signal.
  std::unique_ptr<test_support::FakeAgentd> fake_current(Answer answer, nlohmann::json open = nlohmann::json::array()) {
    const auto config = env.config();
    config.spawn_secret.get_or_create();  // what a launch would have made, for the fake to be shown
    const auto socket = config.socket();
    std::filesystem::create_directories(socket.parent_path());
    return fake_at(socket, std::move(answer), std::move(open));
  }

  // A daemon of another build, which the manager adopts as a drain.
  std::unique_ptr<test_support::FakeAgentd> fake_drain(Answer answer, nlohmann::json open) {
    std::filesystem::create_directories(env.support());
    return fake_at(env.support() / "agentd-fedcba987654.sock", std::move(answer), std::move(open));
  }

 private:
  static std::unique_ptr<test_support::FakeAgentd> fake_at(const std::filesystem::path& socket, Answer answer,
                                                            nlohmann::json open) {
    auto hello = test_support::FakeAgentd::hello();
    hello["pid"] = 0;
    hello["open"] = std::move(open);
    auto fake = std::make_unique<test_support::FakeAgentd>(socket, test_support::FakeAgentd::Script{.hello = hello});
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
