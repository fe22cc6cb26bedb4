#pragma once
// The relay state with the parts its directory, status and transcript code reads scripted by the test:
// a process probe, a wall clock that moves only when told, an optional agent daemon (the real one, or
// one in this process), a hub client that reads what is broadcast, and the forwarding of the daemon's
// state frames into the state, as the relay server does it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <nlohmann/json.hpp>

#include "base/async/block_on.hpp"
#include "base/async/deadline.hpp"
#include "base/async/runtime.hpp"
#include "relay/state/relay_state.hpp"
#include "tests/support/base/async_helpers.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/pi/agentd_env.hpp"
#include "tests/support/pi/fake_agentd.hpp"
#include "tests/support/pi/fake_agentd_script.hpp"
#include "tests/support/relay/relay_options.hpp"

namespace relay_state_test {

using namespace std::chrono_literals;
using nlohmann::json;

class ScriptedProbe : public store::ProcessProbe {
 public:
  std::string describe() const override { return "scripted probe"; }
  store::ProcessSnapshot probe() override {
    ++probes;
    std::lock_guard guard(mutex);
    return snapshot;
  }
  std::set<std::string> containers() override {
    std::lock_guard guard(mutex);
    return running_containers;
  }
  void set(store::ProcessSnapshot next) {
    std::lock_guard guard(mutex);
    snapshot = std::move(next);
  }

  std::atomic<int> probes{0};
  std::mutex mutex;
  store::ProcessSnapshot snapshot;
  std::set<std::string> running_containers;
};

// Starts at 2026-01-01T00:00:00Z.
class ManualClock {
 public:
  relay::state::WallClock clock() {
    return [this] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(millis.load())); };
  }
  void advance(std::chrono::milliseconds by) { millis += by.count(); }
  std::int64_t now_ms() const { return millis.load(); }
  std::atomic<std::int64_t> millis{1'767'225'600'000};
};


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

// Polls until `done` holds, for at most 10 s.
inline boost::asio::awaitable<bool> eventually(std::function<bool()> done) {
  for (int i = 0; i < 2'000 && !done(); ++i) co_await base::async::sleep_for(5ms);
  co_return done();
}

// Answers a call itself and says so, or leaves it to the default answer, an empty object.
using Answer = std::function<bool(test_support::FakeAgentd&, const json& call)>;

using test_support::calls_of;
using test_support::failure;
using test_support::result;

class RelayStateFixture : public ::testing::Test {
 protected:
  // Declared so that the runtime stops first; the daemons' environment then ends what is left.
  test_support::TempDir temp;
  test_support::AgentdEnvironment env;
  ManualClock clock;
  ScriptedProbe* probe = nullptr;
  base::async::Runtime runtime{4};
  std::vector<std::shared_ptr<relay::state::RelayState>> states;
  int markers = 0;

  void TearDown() override {
    run([&]() -> boost::asio::awaitable<void> {
      for (const auto& state : states) {
        co_await state->rpc->stop(false);
        for (bool started = false; !started;) started = (co_await state->rpc->wait_start_lock()).has_value();
      }
    });
  }

  // A state without a daemon unless one is given; the probe it uses is `probe`.
  std::shared_ptr<relay::state::RelayState> build(std::optional<pi::agentd::AgentdConfig> agentd = std::nullopt,
                                                  relay::state::Timings timings = {}) {
    auto options = test_support::relay::relay_options(temp.path());
    options.config.port = 43122;
    auto scripted = std::make_unique<ScriptedProbe>();
    probe = scripted.get();
    options.probe = std::move(scripted);
    options.agentd = std::move(agentd);
    options.timings = timings;
    options.wall_clock = clock.clock();
    states.push_back(relay::state::RelayState::create(runtime.executor(), std::move(options)));
    return states.back();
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
  void forward_frames(const std::shared_ptr<relay::state::RelayState>& state) {
    auto receiver = state->take_state_events();
    ASSERT_TRUE(receiver.has_value());
    // Parameters, not captures: the coroutine outlives the lambda object. It holds the state weakly, so
    // the channel closes, and the coroutine ends, once the state is gone.
    auto forward = [](std::weak_ptr<relay::state::RelayState> weak,
                      base::async::UnboundedReceiver<pi::agentd::StateFrame> frames) -> boost::asio::awaitable<void> {
      while (auto next = co_await frames.receive()) {
        const auto state = weak.lock();
        if (!state) co_return;
        if (auto message = state->apply_agentd_state(*next)) state->hub->broadcast({message->first, message->second});
      }
    };
    boost::asio::co_spawn(runtime.executor(), forward(state, std::move(*receiver)), boost::asio::detached);
  }

  void run(std::function<boost::asio::awaitable<void>()> body) { base::async::block_on(runtime.executor(), body()); }

  relay::HubAttachment listen(relay::state::RelayState& state, std::optional<std::string> resume = std::nullopt) {
    auto attached = state.hub->attach(std::move(resume), 0, std::chrono::steady_clock::now());
    EXPECT_TRUE(attached.has_value());
    return std::move(*attached);
  }

  // Everything broadcast to the client so far: a marker goes out last (to every client, which skip
  // the markers of other calls), and all before it is returned.
  std::vector<json> received(relay::state::RelayState& state, relay::HubAttachment& client) {
    const auto mark = ++markers;
    state.hub->broadcast({std::nullopt, {{"type", "test_marker"}, {"mark", mark}}});
    std::vector<json> messages;
    for (;;) {
      auto pending = base::async::block_on(runtime.executor(), client.receiver->receive());
      EXPECT_FALSE(pending.messages.empty());
      if (pending.messages.empty()) return messages;
      for (auto& message : pending.messages) {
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
