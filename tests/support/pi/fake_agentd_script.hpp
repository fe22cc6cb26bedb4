#pragma once
// What tests script an in-process agent daemon with: the frames that answer a call, the calls it has
// seen, and a fake standing where a daemon of this build would listen.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pi/agentd/config.hpp"
#include "tests/support/pi/fake_agentd.hpp"

namespace test_support {

// The frame that answers `call`: `body` is its value when `ok`, the daemon's error otherwise.
nlohmann::json result(const nlohmann::json& call, bool ok, nlohmann::json body);
nlohmann::json failure(const nlohmann::json& call, const std::string& code, const std::string& message);

// The frames received so far that call `method`, in order.
std::vector<nlohmann::json> calls_of(FakeAgentd& fake, const std::string& method);

// A fake on `socket` whose hello reports the chats `open` and pid 0: it lives in this process, which
// nothing may signal. It answers no call until the test sets its handler.
std::unique_ptr<FakeAgentd> fake_at(const std::filesystem::path& socket, nlohmann::json open = nlohmann::json::array());

// The same at the socket of the daemon that `config` launches, as a launch would have left it: the
// spawn secret made, for the fake to be shown, and the socket's folder in place.
std::unique_ptr<FakeAgentd> fake_current(const pi::agentd::AgentdConfig& config,
                                         nlohmann::json open = nlohmann::json::array());

}  // namespace test_support
