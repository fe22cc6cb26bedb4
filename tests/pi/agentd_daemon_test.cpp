// The link against the real agent daemon, launched as the service launches it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "base/async/block_on.hpp"
#include "base/async/deadline.hpp"
#include "base/async/runtime.hpp"
#include "base/process/alive.hpp"
#include "pi/agentd/client.hpp"
#include "pi/agentd/launch.hpp"
#include "pi/agentd/process_control.hpp"
#include "tests/support/agentd_env.hpp"
#include "tests/support/async_helpers.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;
using pi::agentd::AgentdClient;

namespace {

std::int32_t lock_pid(const std::filesystem::path& socket) {
  std::ifstream in(std::filesystem::path(socket).replace_extension("lock"));
  std::int32_t pid = 0;
  in >> pid;
  return pid;
}

struct Recorded {
  std::mutex lock;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  std::vector<pi::agentd::StateFrame> states;
};

class RealDaemon : public ::testing::Test {
 protected:
  // Declared in this order so the runtime, and with it every reader task, stops first.
  Recorded recorded;
  test_support::AgentdEnvironment env;
  base::async::Runtime runtime{4};

  pi::agentd::AgentdEventSink event_sink() {
    return [this](const std::optional<std::string>& session, const nlohmann::json& event) {
      std::lock_guard lock(recorded.lock);
      recorded.events.emplace_back(session.value_or(""), event);
    };
  }
  pi::agentd::StateSink state_sink() {
    return [this](const pi::agentd::StateFrame& frame) {
      std::lock_guard lock(recorded.lock);
      recorded.states.push_back(frame);
    };
  }
};

}  // namespace

TEST_F(RealDaemon, LaunchesWhenNothingAnswersThenConnectsAndCarriesCalls) {
  auto config = env.config();
  base::async::block_on(runtime.executor(), [&]() -> asio::awaitable<void> {
    auto client = co_await AgentdClient::connect_or_launch(config, event_sink(), state_sink());
    CO_ASSERT_TRUE(client.has_value());
    auto& c = **client;
    env.remember(c.hello().pid);

    // The daemon runs detached in its own group, holds the lock, and proved our secret.
    EXPECT_EQ(c.hello().protocol, 2u);
    EXPECT_EQ(c.hello().agentd, config.app_version);
    EXPECT_EQ(c.hello().build, config.build().value_or(""));
    EXPECT_EQ(lock_pid(config.socket()), c.hello().pid);
    EXPECT_EQ(::getpgid(c.hello().pid), c.hello().pid);
    EXPECT_NE(::getppid(), c.hello().pid);
    EXPECT_TRUE(config.spawn_secret.current().has_value());
    EXPECT_NE(env.log().find("serving"), std::string::npos);
    EXPECT_EQ(env.log().find(*config.spawn_secret.current()), std::string::npos);

    auto info = co_await c.call("agentd.info", nlohmann::json::object(), 5s);
    CO_ASSERT_TRUE(info.has_value());
    EXPECT_TRUE(info->is_object());

    auto unknown = co_await c.call("no.such.method", nullptr, 5s);
    CO_ASSERT_FALSE(unknown.has_value());
    EXPECT_FALSE(unknown.error().message.empty());

    auto created = co_await c.call("session.create", nlohmann::json::object(), 5s);
    CO_ASSERT_TRUE(created.has_value());
    const std::string session = created->value("sessionId", "");
    EXPECT_FALSE(session.empty());
    EXPECT_EQ(c.open_sessions_now(), std::vector<std::string>{session});

    // A second connect finds the running daemon and launches nothing.
    auto again = co_await AgentdClient::connect_or_launch(config, {}, {});
    CO_ASSERT_TRUE(again.has_value());
    EXPECT_EQ((*again)->hello().pid, c.hello().pid);
    EXPECT_EQ((*again)->open_sessions_now(), std::vector<std::string>{session});
    co_await (*again)->close();
    co_await c.close();
  }());
}

TEST_F(RealDaemon, SubscribeIsAnsweredAndTheSnapshotReachesTheStateSink) {
  auto config = env.config();
  base::async::block_on(runtime.executor(), [&]() -> asio::awaitable<void> {
    auto client = co_await AgentdClient::connect_or_launch(config, event_sink(), state_sink());
    CO_ASSERT_TRUE(client.has_value());
    env.remember((*client)->hello().pid);
    auto answer = co_await (*client)->subscribe("directory", 5s);
    CO_ASSERT_TRUE(answer.has_value());
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(recorded.lock);
        if (!recorded.states.empty()) break;
      }
      co_await base::async::sleep_for(2ms);
    }
    co_await (*client)->close();
    std::lock_guard lock(recorded.lock);
    CO_ASSERT_FALSE(recorded.states.empty());
    EXPECT_EQ(recorded.states.front().topic, "directory");
    EXPECT_TRUE(recorded.states.front().snapshot.has_value());
  }());
}

TEST_F(RealDaemon, ShutdownStopsTheDaemonAndTheNextConnectLaunchesAnother) {
  auto config = env.config();
  base::async::block_on(runtime.executor(), [&]() -> asio::awaitable<void> {
    auto first = co_await AgentdClient::connect_or_launch(config, event_sink(), {});
    CO_ASSERT_TRUE(first.has_value());
    const auto pid = (*first)->hello().pid;
    env.remember(pid);
    auto created = co_await (*first)->call("session.create", nlohmann::json::object(), 5s);
    CO_ASSERT_TRUE(created.has_value());

    auto stopped = co_await (*first)->shutdown(5s);
    EXPECT_TRUE(stopped.has_value());
    EXPECT_FALSE(pi::agentd::client::process_alive(pid));
    EXPECT_TRUE((*first)->closed());
    auto refused = co_await (*first)->call("agentd.info", nlohmann::json::object(), 1s);
    EXPECT_EQ(refused.error().message, "agentd connection closed");

    auto second = co_await AgentdClient::connect_or_launch(config, {}, {});
    CO_ASSERT_TRUE(second.has_value());
    env.remember((*second)->hello().pid);
    EXPECT_NE((*second)->hello().pid, pid);
    co_await (*second)->close();
  }());
  // The reader of the first connection reported its open session as ended.
  std::lock_guard lock(recorded.lock);
  std::vector<std::string> types;
  for (const auto& [session, event] : recorded.events)
    if (event.value("type", "") == "agentd_down" || event.value("type", "") == "relay_process_exit") types.push_back(event["type"]);
  EXPECT_EQ(types, (std::vector<std::string>{"agentd_down", "relay_process_exit"}));
}

TEST_F(RealDaemon, TheDaemonOutlivesTheProcessThatLaunchedIt) {
  auto config = env.config();
  config.spawn_secret.get_or_create();  // made here, so this process can prove it later
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t launcher = ::fork();
  ASSERT_GE(launcher, 0);
  if (launcher == 0) {
    auto pid = pi::agentd::client::spawn_detached(config, config.socket());
    const std::int32_t sent = pid ? *pid : -1;
    [[maybe_unused]] auto n = ::write(report[1], &sent, sizeof sent);
    ::_exit(0);
  }
  ::close(report[1]);
  std::int32_t pid = -1;
  ASSERT_EQ(::read(report[0], &pid, sizeof pid), static_cast<ssize_t>(sizeof pid));
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(launcher, &status, 0), launcher);
  ASSERT_GT(pid, 1);
  env.remember(pid);

  // The launcher has exited; this test process, which never launched it, can connect to it.
  base::async::block_on(runtime.executor(), [&]() -> asio::awaitable<void> {
    auto client = co_await AgentdClient::connect_or_launch(config, {}, {});
    CO_ASSERT_TRUE(client.has_value());
    EXPECT_EQ((*client)->hello().pid, pid);  // the same daemon, not a relaunch
    co_await (*client)->close();
  }());
  EXPECT_TRUE(pi::agentd::client::process_alive(pid));
}

TEST_F(RealDaemon, AnotherSpawnSecretIsRefusedAndTheDaemonOwningTheLockIsReplaced) {
  auto config = env.config();
  base::async::block_on(runtime.executor(), [&]() -> asio::awaitable<void> {
    auto first = co_await AgentdClient::connect_or_launch(config, {}, {});
    CO_ASSERT_TRUE(first.has_value());
    const auto old_pid = (*first)->hello().pid;
    env.remember(old_pid);
    co_await (*first)->close();

    // A service that lost its secret: the daemon refuses it, owns the lock, so it is replaced.
    auto forgetful = config;
    forgetful.spawn_secret = pi::agentd::SpawnSecret(std::string(64, 'a'));
    auto replaced = co_await AgentdClient::connect_or_launch(forgetful, {}, {});
    CO_ASSERT_TRUE(replaced.has_value());
    env.remember((*replaced)->hello().pid);
    EXPECT_NE((*replaced)->hello().pid, old_pid);
    EXPECT_FALSE(pi::agentd::client::process_alive(old_pid));
    co_await (*replaced)->close();
  }());
}
