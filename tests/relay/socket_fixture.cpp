/*
 * Runs a relay inside the test process, serving /ws on a loopback port, and gives tests a client's
 * view of it. The constructor assembles the relay state, binds the listener and spawns three
 * tasks: the HTTP server and the two that forward the daemon's events and state frames. The
 * destructor ends these tasks one by one, stops the daemon connection and waits until nothing else
 * holds the state. The free functions read a client's messages in layers: ask uses exchange, which
 * uses until_response, which uses next_message. A fake daemon must be in place before the relay
 * first calls its daemon.
 */
#include "tests/relay/socket_fixture.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/async/block_on.hpp"
#include "base/http/listener.hpp"
#include "base/http/router.hpp"
#include "base/http/server.hpp"
#include "pi/manager/rpc_manager.hpp"
#include "relay/assets/directory_assets.hpp"
#include "relay/legacy_hosts/registry.hpp"
#include "relay/mcp/settings.hpp"
#include "relay/server/assemble.hpp"
#include "relay/server/background_tasks.hpp"
#include "relay/server/live_events.hpp"
#include "relay/server/router.hpp"
#include "relay/state/access.hpp"
#include "relay/state/agent_events.hpp"
#include "tests/support/relay/relay_options.hpp"

namespace socket_test {

SocketRelay::SocketRelay(SocketOptions options) {
  auto o = test_support::relay::relay_options(temp_.path());
  // Without a store from the test, the one relay_options made stays, so a null pointer never
  // replaces it.
  if (options.secrets) o.secrets = options.secrets;
  o.agentd = env_.config();
  o.ping_interval = options.ping_interval;
  o.idle_timeout = options.idle_timeout;
  o.container_tools = std::move(options.container_tools);
  o.windows = std::move(options.windows);
  o.mcp_settings = std::move(options.mcp_settings);
  o.timings = options.timings;
  o.opencode_url = std::move(options.opencode_url);
  if (options.frontend) o.assets = std::make_shared<relay::assets::DirectoryAssets>(*options.frontend);
  state_ = relay::server::assemble(runtime_.executor(), std::move(o));
  state_->sessions.legacy->mark_scanned();

  auto table = relay::server::router(state_);
  EXPECT_TRUE(table) << table.error();
  auto router = std::make_shared<base::http::Router>(std::move(*table));
  // Port 0 lets the system choose a free port, so several fixtures can run side by side.
  auto listener = base::http::Listener::bind_tcp("127.0.0.1", 0);
  EXPECT_TRUE(listener);
  // Read here because the listener is moved into the server task below.
  port_ = listener->port();
  // Not RelayServer::serve: its other tasks start the daemon at once and broadcast a status pass every
  // second, and these tests read exact message sequences and choose their daemon after construction.
  auto [stop, stopped] = base::async::oneshot<std::monostate>();
  // Kept for the fixture's lifetime, though teardown aborts the serving task instead of sending
  // through it.
  stop_.emplace(std::move(stop));
  serving_ = base::async::spawn(runtime_.executor(),
                                base::http::serve(std::move(*listener), router, std::move(stopped)));
  events_ = base::async::spawn(runtime_.executor(),
                               relay::server::live_events(state_, std::move(*state_->events->take_events())));
  frames_ = base::async::spawn(runtime_.executor(),
                               relay::server::forward_state_frames(state_->sessions, state_->hub,
                                                                   std::move(*state_->events->take_state_events())));
}

SocketRelay::~SocketRelay() {
  // Each task is joined before the next one is aborted. The server goes first, so no new client is
  // accepted while the forwarding tasks end.
  for (auto* task : {&serving_, &events_, &frames_}) {
    task->abort();
    base::async::block_on(runtime_.executor(), task->join());
  }
  // Daemons are left running: the environment ends them, and a fake need not answer a shutdown.
  base::async::block_on(runtime_.executor(), state_->sessions.rpc->stop(true));
  // Sockets of clients that went away, and their commands, end on their own a moment later; the
  // runtime must outlive them.
  test_support::eventually([&] { return state_.use_count() == 1; });
}

test_support::FakeAgentd& SocketRelay::fake_daemon() {
  // Made on the first call only; later calls return the same fake, so a test may script it step by
  // step.
  if (!fake_) {
    const auto config = env_.config();
    config.spawn_secret.get_or_create();
    const auto socket = config.socket();
    std::filesystem::create_directories(socket.parent_path());
    auto hello = test_support::FakeAgentd::hello();
    hello["pid"] = 0;
    hello["open"] = nlohmann::json::array();
    fake_ = std::make_unique<test_support::FakeAgentd>(socket, test_support::FakeAgentd::Script{.hello = hello});
  }
  return *fake_;
}

std::string SocketRelay::ticket(const std::string& route) {
  auto issued = state_->access->tickets.issue_for_owner(route, "local", std::chrono::system_clock::now());
  EXPECT_TRUE(issued);
  return issued ? issued->ticket : "";
}

test_support::http::WsClient SocketRelay::open(const std::string& query) {
  // The query is appended as it stands and needs its own "&": "&a=1" gives "/ws?ticket=T&a=1".
  auto client = test_support::http::WsClient::connect(port_, "/ws?ticket=" + ticket() + query);
  if (!client) ADD_FAILURE() << client.error();
  return std::move(*client);
}

// Unlike open(), this adds no ticket, and the query has to bring its own "?". A test can thus send
// a wrong ticket or none and look at the HTTP answer.
test_support::http::Answer SocketRelay::upgrade(const std::string& query, std::vector<base::http::HeaderField> headers) {
  headers.insert(headers.end(), {{"connection", "upgrade"},
                                 {"upgrade", "websocket"},
                                 {"sec-websocket-version", "13"},
                                 {"sec-websocket-key", "dGhlIHNhbXBsZSBub25jZQ=="}});
  auto answer = test_support::http::fetch(port_, "GET", "/ws" + query, headers);
  EXPECT_TRUE(answer) << answer.error();
  return answer ? *answer : test_support::http::Answer{};
}

// On a close or a failed read it returns null instead of throwing, which until_response takes as
// the end of the stream.
nlohmann::json next_message(test_support::http::WsClient& client) {
  for (;;) {
    auto frame = client.read();
    if (!frame) {
      ADD_FAILURE() << "no message: " << frame.error();
      return nullptr;
    }
    using Kind = test_support::http::WsFrameKind;
    if (frame->kind == Kind::ping || frame->kind == Kind::pong) continue;
    if (frame->kind == Kind::close) {
      ADD_FAILURE() << "closed";
      return nullptr;
    }
    return nlohmann::json::parse(frame->data);
  }
}

std::vector<nlohmann::json> until_response(test_support::http::WsClient& client, const std::string& request_id) {
  std::vector<nlohmann::json> messages;
  for (;;) {
    auto message = next_message(client);
    if (message.is_null()) return messages;
    messages.push_back(message);
    // Both members have to match: a response to another request is kept in the list and reading
    // goes on.
    if (message.value("type", "") == "response" && message.value("requestId", "") == request_id) return messages;
  }
}

void skip_first_messages(test_support::http::WsClient& client) {
  // Counts messages without looking at them, so it belongs right after connecting; a greeting of
  // another length would shift what the test reads next.
  for (int i = 0; i < 4; ++i) next_message(client);
}

std::vector<nlohmann::json> exchange(test_support::http::WsClient& client, const nlohmann::json& command) {
  EXPECT_TRUE(client.send_text(command.dump()));
  // A command without a requestId is matched by the first response that has none either, as both
  // read as "".
  return until_response(client, command.value("requestId", ""));
}

nlohmann::json ask(test_support::http::WsClient& client, const nlohmann::json& command) {
  auto messages = exchange(client, command);
  return messages.empty() ? nlohmann::json() : messages.back();
}

bool closes(test_support::http::WsClient& client) {
  for (;;) {
    auto frame = client.read();
    // A failed read counts as the end of the socket, so here it is a success where next_message
    // reports a failure.
    if (!frame) return true;
    using Kind = test_support::http::WsFrameKind;
    if (frame->kind == Kind::close) return true;
    if (frame->kind == Kind::ping || frame->kind == Kind::pong) continue;
    ADD_FAILURE() << "a message instead of the close: " << frame->data;
    return false;
  }
}

}  // namespace socket_test
