#pragma once
// The session manager against real agent daemons: a recorder in place of the relay's event sink, short
// manager timings, and helpers to run a coroutine and to wait for what the daemons do.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/async/block_on.hpp"
#include "base/async/deadline.hpp"
#include "base/async/runtime.hpp"
#include "base/async/task.hpp"
#include "pi/agentd/launch.hpp"
#include "pi/agentd/node.hpp"
#include "pi/agentd/process_control.hpp"
#include "pi/manager/rpc_manager.hpp"
#include "tests/support/pi/agentd_env.hpp"
#include "tests/support/base/async_helpers.hpp"
#include "tests/support/base/eventually.hpp"

namespace manager_test {

using namespace std::chrono_literals;
using test_support::co_eventually;
using Event = std::pair<std::string, nlohmann::json>;

// What the relay would have received, in order.
class RelayRecorder {
 public:
  pi::EventSink sink() {
    return [this](const std::string& session, const nlohmann::json& event) {
      std::lock_guard lock(mutex_);
      events_.emplace_back(session, event);
    };
  }
  std::vector<Event> all() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The types of the events for one session ("" for none), in order.
  std::vector<std::string> types_for(const std::string& session) const {
    std::vector<std::string> types;
    for (const auto& [id, event] : all())
      if (id == session) types.push_back(event.value("type", ""));
    return types;
  }
  std::vector<nlohmann::json> events_for(const std::string& session, const std::string& type) const {
    std::vector<nlohmann::json> found;
    for (const auto& [id, event] : all())
      if (id == session && event.value("type", "") == type) found.push_back(event);
    return found;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

inline pi::manager::Timings fast_timings() {
  pi::manager::Timings timings;
  timings.probe_pause = 50ms;
  timings.probe_deadline = 200ms;
  timings.hung_after = 700ms;
  timings.restart_pauses = {50ms, 100ms, 200ms, 400ms};
  timings.drain_period = 100ms;
  timings.drain_info_deadline = 2s;
  timings.session_close_deadline = 1s;
  timings.shutdown_grace = 2s;
  timings.start_lock_wait = 300ms;
  timings.call_deadline = 5s;
  timings.catalog_deadline = 5s;
  return timings;
}

class ManagerTest : public ::testing::Test {
 protected:
  // Declared in this order so the runtime, and with it every task of the managers, stops first; the
  // environment then ends every daemon that is left.
  RelayRecorder relay;
  test_support::AgentdEnvironment env;
  base::async::Runtime runtime{4};

  std::vector<std::shared_ptr<pi::RpcManager>> managers;

  // Every manager is stopped at the end, which closes its connections and ends its daemons. A start
  // may still be running then (the supervisor's, once a test's daemon went away), and stop waits for it
  // only briefly; the runtime must outlive it, or the tasks it has in flight are cut off mid-wait.
  void TearDown() override {
    run([&]() -> boost::asio::awaitable<void> {
      for (const auto& manager : managers) {
        co_await manager->stop(false);
        for (bool started = false; !started;) started = (co_await manager->wait_start_lock()).has_value();
      }
    });
  }

  std::shared_ptr<pi::RpcManager> make_manager(std::optional<pi::agentd::AgentdConfig> config,
                                               pi::manager::Timings timings = fast_timings()) {
    pi::ManagerConfig manager_config{"http://127.0.0.1:9", std::move(config), {}};
    managers.push_back(
        pi::RpcManager::create(runtime.executor(), nullptr, relay.sink(), std::move(manager_config), timings));
    return managers.back();
  }

  void run(std::function<boost::asio::awaitable<void>()> body) {
    base::async::block_on(runtime.executor(), body());
  }

  // Starts a daemon on `socket` the way the launcher does, answering `stream_ms` apart for each piece of
  // an answer, as an earlier build or another installation would have left it running.
  std::int32_t start_daemon(const pi::agentd::AgentdConfig& config, const std::filesystem::path& socket,
                            int stream_ms) {
    ::setenv("PELORIN_AGENTD_STREAM_MS", std::to_string(stream_ms).c_str(), 1);
    auto pid = pi::agentd::spawn_detached(config, socket);
    ::unsetenv("PELORIN_AGENTD_STREAM_MS");
    EXPECT_TRUE(pid.has_value());
    return pid.value_or(0);
  }

  // A connection that replaces nothing, as the service that started that daemon had, once it listens.
  boost::asio::awaitable<pi::agentd::SharedClient> connect_to(std::filesystem::path socket) {
    pi::agentd::SharedClient connected;
    const auto until = std::chrono::steady_clock::now() + test_support::kEventuallyLimit;
    while (!connected && std::chrono::steady_clock::now() < until) {
      auto client = co_await pi::agentd::AgentdClient::connect(env.config(), socket, {}, {});
      if (client && *client) connected = *client;
      else co_await base::async::sleep_for(test_support::kEventuallyPoll);
    }
    co_return connected;
  }

  // The daemon at the other end; the environment ends it whatever the test does.
  std::int32_t pid_of(const pi::agentd::SharedClient& client) { return client->hello().pid; }
};

// A stand-in for Node that notes every launch of the daemon in `launches` (one line each) and runs the
// shell lines of `before` first; `--version` is answered by the real Node.
inline std::filesystem::path node_wrapper(const std::filesystem::path& folder, const std::string& before) {
  const auto node = pi::agentd::find_node();
  EXPECT_TRUE(node.has_value());
  const auto wrapper = folder / "node";
  std::ofstream out(wrapper);
  out << "#!/bin/sh\n"
      << "if [ \"$1\" = --version ]; then exec '" << node.value_or("node").string() << "' --version; fi\n"
      << "echo launch >> '" << (folder / "launches").string() << "'\n"
      << before << "\n"
      << "exec '" << node.value_or("node").string() << "' \"$@\"\n";
  out.close();
  std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
  return wrapper;
}

inline std::size_t launches(const std::filesystem::path& folder) {
  std::ifstream in(folder / "launches");
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);) ++count;
  return count;
}

inline bool alive(std::int32_t pid) {
  return pi::agentd::process_alive(pid);
}

}  // namespace manager_test
