/*
 * Builds answers to daemon calls, picks recorded calls out by method, and sets up fakes whose
 * hello lists the given open chats. fake_current prepares what a launch would and then relies on
 * fake_at.
 */
#include "tests/support/pi/fake_agentd_script.hpp"

#include <utility>

namespace test_support {

nlohmann::json result(const nlohmann::json& call, bool ok, nlohmann::json body) {
  nlohmann::json frame = {{"t", "result"}, {"id", call["id"]}, {"ok", ok}};
  // The body's key follows `ok`: a failure of call 7 gives id 7, ok false and an "error" object.
  frame[ok ? "value" : "error"] = std::move(body);
  return frame;
}

nlohmann::json failure(const nlohmann::json& call, const std::string& code, const std::string& message) {
  return result(call, false, {{"code", code}, {"message", message}});
}

std::vector<nlohmann::json> calls_of(FakeAgentd& fake, const std::string& method) {
  std::vector<nlohmann::json> found;
  for (const auto& frame : fake.received())
    if (frame.value("method", "") == method) found.push_back(frame);
  return found;
}

std::unique_ptr<FakeAgentd> fake_at(const std::filesystem::path& socket, nlohmann::json open) {
  auto hello = FakeAgentd::hello();
  // Set explicitly, since the constructor fills in this process's pid when the key is absent.
  hello["pid"] = 0;
  hello["open"] = std::move(open);
  return std::make_unique<FakeAgentd>(socket, FakeAgentd::Script{.hello = hello});
}

std::unique_ptr<FakeAgentd> fake_current(const pi::agentd::AgentdConfig& config, nlohmann::json open) {
  config.spawn_secret.get_or_create();
  // The folder must exist before the fake binds its socket there, or its constructor throws.
  std::filesystem::create_directories(config.socket().parent_path());
  return fake_at(config.socket(), std::move(open));
}

}  // namespace test_support
