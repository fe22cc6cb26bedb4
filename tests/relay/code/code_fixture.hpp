#pragma once
// The coding control API as the coding service serves it: a relay state over a real store in a temp
// folder, the routes on 127.0.0.1 and on a Unix socket whose requests carry the owner mark, and the
// relay's live events handed to the observer. The agent daemon is the real one or a fake, per test.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/async/block_on.hpp"
#include "base/async/oneshot.hpp"
#include "base/async/runtime.hpp"
#include "base/async/task.hpp"
#include "base/async/unbounded_channel.hpp"
#include "base/http/listener.hpp"
#include "base/http/server.hpp"
#include "pi/manager/rpc_manager.hpp"
#include "relay/code/observer.hpp"
#include "relay/code/routes.hpp"
#include "relay/server/assemble.hpp"
#include "relay/state/agent_events.hpp"
#include "relay/state/relay_state.hpp"
#include "store/code/store.hpp"
#include "tests/support/base/eventually.hpp"
#include "tests/support/base/http/client.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/pi/agentd_env.hpp"
#include "tests/support/pi/fake_agentd.hpp"
#include "tests/support/relay/relay_options.hpp"

namespace code_test {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::eventually;

inline relay::code::Timings fast_timings() {
  relay::code::Timings timings;
  timings.ordering_poll = 20ms;
  timings.idle_poll = 20ms;
  timings.state_call = 2s;
  timings.create_call = 5s;
  timings.action_call = 5s;
  timings.compaction_call = 5s;
  timings.recovery_call = 1s;
  timings.stream_pause = 50ms;
  timings.stream_keep_alive = 300ms;
  return timings;
}

enum class Via { socket, tcp };

struct Reply {
  int status = 0;
  json body;
  std::string error() const { return body.is_object() ? body.value("error", "") : ""; }
};

class CodeApiTest : public ::testing::Test {
 protected:
  // Every task this fixture started has ended before the runtime goes: a coroutine still parked on a
  // wait of its own would otherwise never be freed. This runs before the members of a derived fixture go:
  // its agent daemon, fake or real, must outlive the relay, or the relay reconnects with the config it
  // holds and launches a real daemon after the daemon's environment has cleaned up.
  void TearDown() override {
    pump.abort();
    for (auto& server : servers) server.abort();
    base::async::block_on(runtime.executor(), pump.join());
    for (auto& server : servers) base::async::block_on(runtime.executor(), server.join());
    if (!relay) return;
    // The tasks of the test's commands end before the runtime goes: a task parked on its session's
    // lock is no handler of the runtime and would never be freed. Their agent calls end within the
    // shortened limits. A command a test leaves waiting for an idle chat never ends, so this is no
    // check that fails: it gives the others their time and no more.
    const auto for_a_while = [](const std::function<bool()>& done) {
      const auto given_up = std::chrono::steady_clock::now() + 3s;
      while (!done() && std::chrono::steady_clock::now() < given_up)
        std::this_thread::sleep_for(test_support::kEventuallyPoll);
    };
    for_a_while([&] {
      auto open = relay->features.code->recover();
      return open && open->empty();
    });
    base::async::block_on(runtime.executor(), relay->sessions.rpc->stop(true));
    // The calls that the stop released unwind, and their tasks let go of the parts they were given.
    for_a_while([&] { return !parts || parts.use_count() == 1; });
  }

  // Builds the relay state with the daemon of `agentd` (none: no daemon at all) and serves the routes.
  void start(std::optional<pi::agentd::AgentdConfig> agentd, relay::code::Timings timings = fast_timings()) {
    auto options = test_support::relay::relay_options(temp.path());
    options.agentd = std::move(agentd);
    relay = relay::server::assemble(runtime.executor(), std::move(options));
    this->timings = timings;

    auto tcp = base::http::Listener::bind_tcp("127.0.0.1", 0);
    ASSERT_TRUE(tcp.has_value());
    tcp_port = tcp->port();
    parts = relay::code::relay_parts(*relay);
    serve(std::move(*tcp), relay::code::routes(parts, timings));
    auto owner_router = relay::code::routes(parts, timings);
    owner_router.wrap([](base::http::Request& request, const base::http::Next& next) {
      request.marks.insert(std::string(relay::code::kOwnerMark));
      return next(request);
    });
    socket_path = temp.path() / "code-service.sock";
    auto listener = base::http::Listener::bind_unix(socket_path);
    ASSERT_TRUE(listener.has_value());
    serve(std::move(*listener), std::move(owner_router));

    // In place of the relay's live-event task: every agent event goes to the observer, in order.
    auto events = relay->events->take_events();
    ASSERT_TRUE(events.has_value());
    pump = base::async::spawn(runtime.executor(), pump_events(relay, std::move(*events)));
  }

  // On the relay's own runtime, as the coding service serves its routes: the tasks that requests
  // start, and the daemon connection the first call opens, live there too.
  void serve(base::http::Listener listener, base::http::Router router) {
    auto [stop, stopped] = base::async::oneshot<std::monostate>();
    stops.push_back(std::move(stop));
    servers.push_back(base::async::spawn(
        runtime.executor(),
        base::http::serve(std::move(listener), std::make_shared<const base::http::Router>(std::move(router)),
                          std::move(stopped))));
  }

  static boost::asio::awaitable<void> pump_events(std::shared_ptr<relay::state::RelayState> relay,
                                                  base::async::UnboundedReceiver<relay::state::AgentEvent> events) {
    while (auto event = co_await events.receive())
      relay::code::observe(*relay->features.code, event->first, event->second);
  }

  Reply call(Via via, std::string_view method, std::string_view target, const std::string& token = {},
             const std::optional<json>& body = std::nullopt, std::vector<base::http::HeaderField> headers = {}) {
    auto connection = via == Via::socket ? test_support::http::Connection::unix_socket(socket_path)
                                         : test_support::http::Connection::tcp(tcp_port);
    EXPECT_TRUE(connection.has_value());
    if (!connection) return {};
    if (!token.empty()) headers.push_back({"authorization", "Bearer " + token});
    if (body) headers.push_back({"content-type", "application/json"});
    auto answer = connection->request(method, target, headers, body ? body->dump() : std::string());
    EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error());
    if (!answer) return {};
    Reply reply{answer->status, json()};
    if (!answer->body.empty()) reply.body = json::parse(answer->body, nullptr, false);
    return reply;
  }

  Reply get(const std::string& token, std::string_view target) { return call(Via::tcp, "GET", target, token); }
  Reply post(const std::string& token, std::string_view target, const json& body) {
    return call(Via::tcp, "POST", target, token, body);
  }

  // Enrols over the owner socket and answers the token.
  std::string enrol(const std::string& id, std::vector<std::string> actions, std::vector<std::string> roots,
                    bool all_sessions = false) {
    const auto reply = call(Via::socket, "POST", "/v1/code/principals", {},
                            json{{"id", id}, {"actions", actions}, {"allowed_roots", roots}, {"all_sessions", all_sessions}});
    EXPECT_EQ(reply.status, 201) << reply.body.dump();
    return reply.body.value("token", "");
  }

  std::filesystem::path workspace(const std::string& name) {
    const auto folder = temp.path() / name;
    std::filesystem::create_directories(folder);
    return std::filesystem::canonical(folder);
  }

  // Waits until the command's receipt has the status, and answers the receipt.
  json receipt_when(const std::string& token, const std::string& command_id, const std::string& status) {
    json receipt;
    eventually([&] {
      receipt = get(token, "/v1/code/commands/" + command_id).body;
      return receipt.value("status", "") == status;
    });
    return receipt;
  }

  std::vector<std::string> event_types(const std::string& token, const std::string& session_id) {
    std::vector<std::string> types;
    const auto page = get(token, "/v1/code/events?limit=1000");
    for (const auto& event : page.body["events"])
      if (event["session_id"] == session_id) types.push_back(event["type"]);
    return types;
  }

  test_support::TempDir temp;
  base::async::Runtime runtime{4};
  std::shared_ptr<relay::state::RelayState> relay;
  std::shared_ptr<const relay::code::RelayParts> parts;  // what the routes and their tasks hold
  relay::code::Timings timings;
  std::vector<base::async::OneShotSender<std::monostate>> stops;
  std::vector<base::async::TaskHandle> servers;
  std::uint16_t tcp_port = 0;
  std::filesystem::path socket_path;
  base::async::TaskHandle pump;
};

}  // namespace code_test
