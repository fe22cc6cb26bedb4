#pragma once
// A relay serving /ws on 127.0.0.1 over a real relay state, with the agent daemon of the test's
// choice: the real one or a fake in this process, and the relay's tasks that hand the daemon's events
// and state frames on to the clients.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/async/oneshot.hpp"
#include "base/async/runtime.hpp"
#include "base/async/task.hpp"
#include "base/http/headers.hpp"
#include "relay/mcp/settings.hpp"
#include "relay/state/relay_state.hpp"
#include "relay/state/timings.hpp"
#include "relay/windows/service.hpp"
#include "tests/support/base/eventually.hpp"
#include "tests/support/base/http/client.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/pi/agentd_env.hpp"
#include "tests/support/pi/fake_agentd.hpp"
#include "tests/support/store/memory_secret_store.hpp"

namespace socket_test {

struct SocketOptions {
  std::chrono::milliseconds ping_interval{30'000};
  std::chrono::milliseconds idle_timeout{90'000};
  std::vector<std::filesystem::path> container_tools;
  relay::windows::SharedWindowService windows;
  relay::mcp::Settings mcp_settings;
  std::shared_ptr<test_support::MemorySecretStore> secrets;  // none: an empty one
  relay::state::Timings timings;
  // Nothing listens there: a test that checks keys names its own fake.
  std::string opencode_url = "http://127.0.0.1:1/zen/v1";
  std::optional<std::filesystem::path> frontend;  // none: no front-end files
};

class SocketRelay {
 public:
  explicit SocketRelay(SocketOptions options = {});
  ~SocketRelay();

  // Answers the daemon's calls from this process instead; must be called before the first call.
  test_support::FakeAgentd& fake_daemon();

  std::uint16_t port() const { return port_; }
  relay::state::RelayState& state() { return *state_; }
  const std::shared_ptr<relay::state::RelayState>& shared_state() { return state_; }
  const test_support::TempDir& temp() const { return temp_; }
  test_support::AgentdEnvironment& daemon_environment() { return env_; }

  // A ticket of the route, for the query of /ws.
  std::string ticket(const std::string& route = "ws");
  // Opens /ws with a fresh "ws" ticket and `query` after it.
  test_support::http::WsClient open(const std::string& query = "");
  // The answer to an upgrade request of /ws with these extra headers.
  test_support::http::Answer upgrade(const std::string& query, std::vector<base::http::HeaderField> headers = {});

 private:
  test_support::TempDir temp_;
  test_support::AgentdEnvironment env_;
  std::unique_ptr<test_support::FakeAgentd> fake_;
  base::async::Runtime runtime_{4};
  std::shared_ptr<relay::state::RelayState> state_;
  std::uint16_t port_ = 0;
  std::optional<base::async::OneShotSender<std::monostate>> stop_;
  base::async::TaskHandle serving_;
  base::async::TaskHandle events_;
  base::async::TaskHandle frames_;
};

// The next message, pings and pongs skipped; fails the test on a close or a read error.
nlohmann::json next_message(test_support::http::WsClient& client);
// The messages up to and including the response to `request_id`.
std::vector<nlohmann::json> until_response(test_support::http::WsClient& client, const std::string& request_id);
// Reads past connected, sessions_delta, session_status and sidebar_state.
void skip_first_messages(test_support::http::WsClient& client);
// Sends the command and answers what came up to and including its response.
std::vector<nlohmann::json> exchange(test_support::http::WsClient& client, const nlohmann::json& command);
// The response alone.
nlohmann::json ask(test_support::http::WsClient& client, const nlohmann::json& command);
// True when the server ends the socket (a close frame or the end of the stream) before any message.
bool closes(test_support::http::WsClient& client);

}  // namespace socket_test
