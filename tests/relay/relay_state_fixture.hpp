#pragma once
// The relay's session parts, or the whole relay state, with what they read scripted by the test: a
// process probe, a wall clock that moves only when told, an optional agent daemon (the real one, or one
// in this process), a hub client that reads what is broadcast, and the forwarding of the daemon's state
// frames into the parts, as the relay server does it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <nlohmann/json.hpp>

#include "base/async/block_on.hpp"
#include "base/async/deadline.hpp"
#include "base/async/runtime.hpp"
#include "base/async/unbounded_channel.hpp"
#include "pi/manager/rpc_manager.hpp"
#include "relay/hub/hub.hpp"
#include "relay/server/assemble.hpp"
#include "relay/state/capabilities.hpp"
#include "relay/state/chats.hpp"
#include "relay/state/directory.hpp"
#include "relay/state/make_sessions.hpp"
#include "relay/state/model_catalog.hpp"
#include "relay/state/relay_state.hpp"
#include "relay/state/session_list.hpp"
#include "relay/state/statuses.hpp"
#include "relay/state/timings.hpp"
#include "relay/state/topics.hpp"
#include "relay/state/transcripts.hpp"
#include "store/chat_state.hpp"
#include "tests/support/base/async_helpers.hpp"
#include "tests/support/base/eventually.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/pi/agentd_env.hpp"
#include "tests/support/pi/fake_agentd.hpp"
#include "tests/support/pi/fake_agentd_script.hpp"
#include "tests/support/relay/manual_clock.hpp"
#include "tests/support/relay/relay_options.hpp"
#include "tests/support/store/scripted_probe.hpp"

namespace relay_state_test {

using namespace std::chrono_literals;
using nlohmann::json;

using test_support::ManualClock;
using test_support::ScriptedProbe;

inline pi::agentd::StateFrame frame(std::string topic, std::uint64_t seq, std::optional<json> snapshot,
                                    std::optional<std::vector<json>> ops = std::nullopt) {
  pi::agentd::StateFrame made;
  made.t = "state";
  made.topic = std::move(topic);
  made.seq = seq;
  made.snapshot = std::move(snapshot);
  made.ops = std::move(ops);
  return made;
}

// Answers a call itself and says so, or leaves it to the default answer, an empty object.
using Answer = std::function<bool(test_support::FakeAgentd&, const json& call)>;

using test_support::calls_of;
using test_support::co_eventually;
using test_support::failure;
using test_support::result;

// The relay's parts over the session manager without the rest of the relay: the hub, the sessions'
// parts and the capabilities, made as assembly makes them, and the daemon's state frames for the test
// to forward.
struct Parts {
  std::shared_ptr<relay::Hub> hub = std::make_shared<relay::Hub>();
  relay::state::Sessions sessions;
  std::shared_ptr<relay::state::Capabilities> capabilities = std::make_shared<relay::state::Capabilities>();
  std::optional<base::async::UnboundedReceiver<pi::agentd::StateFrame>> frames;
};

class RelayStateFixture : public ::testing::Test {
 protected:
  // Declared so that the runtime stops first; the daemons' environment then ends what is left.
  test_support::TempDir temp;
  test_support::AgentdEnvironment env;
  ManualClock clock;
  ScriptedProbe* probe = nullptr;
  base::async::Runtime runtime{4};
  std::vector<std::shared_ptr<pi::RpcManager>> managers;
  int markers = 0;

  void TearDown() override {
    run([&]() -> boost::asio::awaitable<void> {
      for (const auto& rpc : managers) {
        co_await rpc->stop(false);
        for (bool started = false; !started;) started = (co_await rpc->wait_start_lock()).has_value();
      }
    });
  }

  // The parts without a daemon unless one is given; the probe they use is `probe`.
  std::shared_ptr<Parts> build(std::optional<pi::agentd::AgentdConfig> agentd = std::nullopt,
                               relay::state::Timings timings = {}) {
    auto parts = std::make_shared<Parts>();
    auto [sender, frames] = base::async::unbounded_channel<pi::agentd::StateFrame>();
    parts->frames = std::move(frames);
    auto rpc = pi::RpcManager::create(
        runtime.executor(), std::make_shared<relay::server::EmptyLookup>(), [](const std::string&, const json&) {},
        pi::ManagerConfig{.relay_url = "http://127.0.0.1:43122",
                          .agentd = std::move(agentd),
                          .state_sink = [sender = std::move(sender)](const pi::agentd::StateFrame& frame) mutable {
                            sender.send(frame);
                          }});
    managers.push_back(rpc);
    auto scripted = std::make_shared<ScriptedProbe>();
    probe = scripted.get();
    parts->sessions = relay::state::make_sessions(
        parts->hub, std::move(rpc), nullptr, [](const std::string&) { return false; },
        store::ChatStateStore::open(temp.path() / "chat-state.json"), std::move(scripted), timings, clock.clock());
    return parts;
  }

  // The whole relay state, for the tasks that take it whole; the probe it uses is `probe`.
  std::shared_ptr<relay::state::RelayState> build_relay(std::optional<pi::agentd::AgentdConfig> agentd = std::nullopt,
                                                        relay::state::Timings timings = {}) {
    auto options = test_support::relay::relay_options(temp.path());
    options.config.port = 43122;
    auto scripted = std::make_unique<ScriptedProbe>();
    probe = scripted.get();
    options.probe = std::move(scripted);
    options.agentd = std::move(agentd);
    options.timings = timings;
    options.wall_clock = clock.clock();
    auto state = relay::server::assemble(runtime.executor(), std::move(options));
    managers.push_back(state->sessions.rpc);
    return state;
  }

  // An in-process daemon at the socket of this build, for the answers the real one never gives; its
  // hello reports the chats `open`.
  std::unique_ptr<test_support::FakeAgentd> fake_daemon(Answer answer, json open = json::array()) {
    auto fake = test_support::fake_current(env.config(), std::move(open));
    fake->on_frame([answer = std::move(answer)](test_support::FakeAgentd& daemon, const json& call) {
      if (answer && answer(daemon, call)) return;
      daemon.send(result(call, true, json::object()));
    });
    return fake;
  }

  // Applies the daemon's state frames as the relay server does, broadcasting transcript messages.
  void forward_frames(const std::shared_ptr<Parts>& parts) {
    ASSERT_TRUE(parts->frames.has_value());
    // Parameters, not captures: the coroutine outlives the lambda object. It holds the parts weakly,
    // so the channel closes, and the coroutine ends, once the parts are gone.
    auto forward = [](std::weak_ptr<Parts> weak,
                      base::async::UnboundedReceiver<pi::agentd::StateFrame> frames) -> boost::asio::awaitable<void> {
      while (auto next = co_await frames.receive()) {
        const auto parts = weak.lock();
        if (!parts) co_return;
        if (auto message = parts->sessions.directory->apply(*next))
          parts->hub->broadcast({message->first, message->second});
      }
    };
    boost::asio::co_spawn(runtime.executor(), forward(parts, std::move(*std::exchange(parts->frames, std::nullopt))),
                          boost::asio::detached);
  }

  void run(std::function<boost::asio::awaitable<void>()> body) { base::async::block_on(runtime.executor(), body()); }

  relay::HubAttachment listen(relay::Hub& hub, std::optional<std::string> resume = std::nullopt) {
    auto attached = hub.attach(std::move(resume), 0, std::chrono::steady_clock::now());
    EXPECT_TRUE(attached.has_value());
    return std::move(*attached);
  }

  // Everything broadcast to the client so far: a marker goes out last (to every client, which skip
  // the markers of other calls), and all before it is returned.
  std::vector<json> received(relay::Hub& hub, relay::HubAttachment& client) {
    const auto mark = ++markers;
    hub.broadcast({std::nullopt, {{"type", "test_marker"}, {"mark", mark}}});
    std::vector<json> messages;
    for (;;) {
      auto pending = base::async::block_on(runtime.executor(), client.receiver->receive());
      EXPECT_FALSE(pending.messages.empty());
      if (pending.messages.empty()) return messages;
      for (const auto& frame : pending.messages) {
        auto message = frame.value();
        if (message.value("type", "") != "test_marker") {
          messages.push_back(std::move(message));
        } else if (message.value("mark", 0) == mark) {
          return messages;
        }
      }
    }
  }
};

}  // namespace relay_state_test
