// The relay's orderly shutdown on a real relay state and route table served on 127.0.0.1: the real
// agent daemon, recorder children, a fake npx on the child PATH, and a fake browser whose DevTools
// endpoint is a loopback WebSocket.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/async/block_on.hpp"
#include "base/async/oneshot.hpp"
#include "base/async/runtime.hpp"
#include "base/process/alive.hpp"
#include "base/process/child.hpp"
#include "pi/manager/rpc_manager.hpp"
#include "relay/browser/service.hpp"
#include "relay/server/assemble.hpp"
#include "relay/server/relay_server.hpp"
#include "relay/server/router.hpp"
#include "relay/simulator/service.hpp"
#include "relay/legacy_hosts/registry.hpp"
#include "relay/state/directory.hpp"
#include "relay/state/relay_state.hpp"
#include "tests/support/base/eventually.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/http/client.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/relay/fake_browser.hpp"
#include "tests/support/relay/signal_holder.hpp"
#include "tests/support/pi/agentd_env.hpp"
#include "tests/support/pi/fake_agentd_script.hpp"
#include "tests/support/relay/relay_options.hpp"

namespace relay::server {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::eventually;
using test_support::read_text;
using test_support::write_text;

base::process::Child start_child(std::vector<std::string> arguments) {
  base::process::Command command;
  command.program = "/bin/sh";
  command.arguments = std::move(arguments);
  command.environment = {{"PATH", "/usr/bin:/bin"}};
  auto child = base::process::spawn(command);
  if (!child) throw std::runtime_error("cannot start /bin/sh");
  return std::move(*child);
}

class Shutdown : public ::testing::Test {
 protected:
  void start(std::optional<pi::agentd::AgentdConfig> agentd = std::nullopt) {
    server = RelayServer{};
    auto listener = base::http::Listener::bind_tcp("127.0.0.1", 0);
    ASSERT_TRUE(listener.has_value());
    server::RelayOptions options;
    options.config.port = listener->port();
    options.config.token = "shutdown-master-key-0123";
    options.paths = {.support = support, .legacy = support / "former-support", .sessions = support / "sessions"};
    options.pi_path = support / "pi";
    if (agentd) agentd->relay_url = "http://127.0.0.1:" + std::to_string(listener->port());
    options.agentd = std::move(agentd);
    // The stream helpers are stopped by the simulator service, with its own children's environment.
    options.simulator.child_environment = [this] { return child_environment; };
    ASSERT_TRUE(options.paths.ensure_tree().has_value());
    state = server::assemble(runtime.executor(), std::move(options));
    auto table = router(state);
    ASSERT_TRUE(table.has_value()) << table.error();
    port = listener->port();
    auto [sender, receiver] = base::async::oneshot<std::monostate>();
    server.shutdown_tx.emplace(std::move(sender));
    server.state = state;
    // Counted as the relay counts it, so that the shutdown waits for its unwinding: a server task still
    // parked on its connections when the runtime goes would leak, and the relay state its routes hold.
    server.server_task = server.spawn_counted(
        runtime.executor(), base::http::serve(std::move(*listener), std::make_shared<const base::http::Router>(std::move(*table)),
                                              std::move(receiver)));
    server.shutdown_timings = {.kill_command = 2s, .recorder_exit = 300ms, .recorder_reap = 2s, .stream_kill = 5s,
                      .browser_close = 300ms, .browser_checks = 20, .browser_check_pause = 10ms, .server_task = 300ms};
    server.child_environment = [this] { return child_environment; };
  }

  void shut_down(bool keep_agents) {
    base::async::block_on(runtime.executor(), RelayServer::shutdown(std::move(server), keep_agents));
  }

  test_support::TempDir temp;
  std::filesystem::path support = temp / "support";
  base::env::Environment child_environment{{"PATH", "/usr/bin:/bin"}};
  base::async::Runtime runtime{2};
  std::shared_ptr<state::RelayState> state;
  std::uint16_t port = 0;
  RelayServer server;
};

TEST_F(Shutdown, KeepingAgentsOnlyClosesTheConnectionAndStoppingEndsTheDaemon) {
  for (const bool keep_agents : {true, false}) {
    test_support::AgentdEnvironment environment;
    start(environment.config());
    auto client = base::async::block_on(runtime.executor(), state->sessions.rpc->client());
    ASSERT_TRUE(client.has_value()) << client.error().message << environment.log();
    const auto pid = (*client)->hello().pid;
    ASSERT_TRUE(base::process::is_running(pid));

    shut_down(keep_agents);
    EXPECT_TRUE((*client)->closed()) << keep_agents;
    EXPECT_EQ(base::process::is_running(pid), keep_agents) << keep_agents;
    EXPECT_FALSE(base::async::block_on(runtime.executor(), state->sessions.rpc->client()).has_value())
        << "a stopped manager starts no daemon";
    state.reset();
  }
}

TEST_F(Shutdown, RecordersAreInterruptedThroughBinKillAndKilledWhenTheyIgnoreIt) {
  start();
  const auto ready = [&](const std::string& name) { return std::filesystem::exists(temp / name); };
  auto trapping = std::make_shared<simulator::Recording>(simulator::Recording{
      start_child({"-c", "trap 'echo interrupted > \"$1\"; exit 0' INT; : > \"$2\"; while :; do sleep 0.02; done", "sh",
                   (temp / "trapped").string(), (temp / "trapping-ready").string()}),
      temp / "one.mov"});
  auto ignoring = std::make_shared<simulator::Recording>(simulator::Recording{
      start_child({"-c", "trap '' INT; : > \"$1\"; while :; do sleep 0.02; done", "sh", (temp / "ignoring-ready").string()}),
      temp / "two.mov"});
  auto ended = std::make_shared<simulator::Recording>(simulator::Recording{start_child({"-c", "exit 0"}), temp / "three.mov"});
  ASSERT_TRUE(eventually([&] { return ready("trapping-ready") && ready("ignoring-ready"); }));
  const auto trapping_pid = trapping->recorder.pid();
  const auto ignoring_pid = ignoring->recorder.pid();
  state->features.simulator->add_recording("SIM-1", std::move(trapping));
  state->features.simulator->add_recording("SIM-2", std::move(ignoring));
  state->features.simulator->add_recording("SIM-3", std::move(ended));

  shut_down(false);
  EXPECT_EQ(read_text(temp / "trapped"), "interrupted\n");
  EXPECT_FALSE(base::process::is_running(trapping_pid));
  EXPECT_FALSE(base::process::is_running(ignoring_pid));
  EXPECT_TRUE(state->features.simulator->recording_udids().empty());
}

TEST_F(Shutdown, StreamHelpersRunThePinnedToolWithOnlyTheChildEnvironment) {
  const auto bin = temp / "bin";
  const auto log = temp / "npx.log";
  write_text(bin / "npx",
             "#!/bin/sh\n{ echo \"args: $*\"; echo \"mark: $MARK\"; echo \"inherited: $SHUTDOWN_TEST_PARENT\"; "
             "echo \"input: $(/bin/cat)\"; } >> \"" + log.string() + "\"\n",
             0755);
  ::setenv("SHUTDOWN_TEST_PARENT", "leaked", 1);
  for (const bool with_npx : {true, false}) {
    start();
    // The system's own folders are left out: one may hold a real npx, which would fetch the tool.
    std::filesystem::create_directories(temp / "empty");
    child_environment = {{"PATH", "relative:" + (with_npx ? bin : temp / "empty").string()}, {"MARK", "child"}};
    state->features.simulator->add_owned("UDID-A", {});
    state->features.simulator->add_owned("UDID-B", {});
    shut_down(false);
    EXPECT_TRUE(state->features.simulator->owned_udids().empty());
  }
  ::unsetenv("SHUTDOWN_TEST_PARENT");
  const auto written = read_text(log);
  for (const std::string udid : {"UDID-A", "UDID-B"}) {
    EXPECT_NE(written.find("args: --yes serve-sim@0.1.47 --kill " + udid + "\nmark: child\ninherited: \ninput: \n"),
              std::string::npos)
        << written;
  }
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 8) << "the run without npx ran nothing: " << written;
}

// A browser: a child process that names the service's profile as a browser does, and a DevTools
// endpoint that answers "Browser.close" by ending the child, or ignores it.
class FakeBrowser {
 public:
  FakeBrowser(bool answers, const std::filesystem::path& profile)
      : child_(start_child({"-c", "while :; do sleep 0.02; done", "fake-browser", "--user-data-dir=" + profile.string()})) {
    // The service adopts only a process whose command line names the profile, and the exec that
    // sets it can still be under way when spawning returns.
    const auto command_line = "/proc/" + std::to_string(child_.pid()) + "/cmdline";
    EXPECT_TRUE(eventually([&] { return read_text(command_line).find("--user-data-dir=") != std::string::npos; }))
        << "the fake browser did not start";
    if (!answers) {
      devtools_.silence("Browser.close");
      return;
    }
    devtools_.answer("Browser.close", [this](const json&) {
      ::kill(child_.pid(), SIGKILL);
      return std::optional<json>(json{{"result", json::object()}});
    });
  }

  // The browser the service finds again: this child's pid, and a page for each chat given.
  void adopt(browser::BrowserService& service, boost::asio::any_io_executor executor, std::vector<std::string> chats) {
    browser::Saved saved;
    saved.pid = static_cast<std::uint32_t>(child_.pid());
    for (const auto& chat : chats) saved.pages[chat] = {.context_id = "ctx-" + chat, .target_id = "target-" + chat, .preset = {}, .downloads = ""};
    test_support::adopt_fake_browser(service, devtools_, std::move(executor), saved);
  }

  pid_t pid() const { return child_.pid(); }
  std::size_t closes() const { return devtools_.commands("Browser.close").size(); }

 private:
  base::process::Child child_;
  test_support::FakeDevtools devtools_;
};

TEST_F(Shutdown, TheBrowserStaysWithItsPagesOnlyWhenAgentsAreKept) {
  struct Case {
    std::string name;
    bool keep_agents;
    bool open_page;
    bool answers;
    bool left_running;
  };
  const std::vector<Case> cases = {
      {"kept with a page", true, true, true, true},
      {"kept without pages", true, false, true, false},
      {"stopped with a page, close ignored", false, true, false, false},
  };
  for (const auto& c : cases) {
    start();
    const auto folder = state->features.browser->folder();
    FakeBrowser fake(c.answers, state->features.browser->profile());
    fake.adopt(*state->features.browser, runtime.executor(),
               c.open_page ? std::vector<std::string>{"chat-1"} : std::vector<std::string>{});

    shut_down(c.keep_agents);
    if (c.left_running) {
      EXPECT_TRUE(base::process::is_running(fake.pid())) << c.name;
    } else {
      EXPECT_TRUE(eventually([&] { return !base::process::is_running(fake.pid()); })) << c.name;
    }
    EXPECT_EQ(fake.closes(), c.left_running ? 0u : 1u) << c.name;
    if (c.left_running) {
      const auto saved = json::parse(read_text(folder / "state.json"));
      EXPECT_EQ(saved["pid"], fake.pid()) << c.name;
      EXPECT_EQ(saved["pages"]["chat-1"]["targetId"], "target-chat-1") << c.name;
      EXPECT_TRUE(std::filesystem::exists(folder / "devtools.sock")) << c.name;
    } else {
      EXPECT_FALSE(std::filesystem::exists(folder / "state.json")) << c.name;
      EXPECT_EQ(state->features.browser->connected(), nullptr) << c.name;
    }
  }
}

TEST_F(Shutdown, ABrowserWhoseSavedProcessIsNotItsOwnIsNeverSignalled) {
  // A saved pid that now names some other process of this user (here this test's own child, which
  // does not name the profile), and a browser that ignores Browser.close.
  for (const std::uint32_t saved_pid : {0u, 1u, 2u}) {
    start();
    test_support::SignalHolder other;
    test_support::FakeDevtools devtools;
    devtools.silence("Browser.close");
    browser::Saved saved;
    saved.pid = saved_pid == 2 ? static_cast<std::uint32_t>(other.pid()) : saved_pid;
    ASSERT_TRUE(test_support::adopt_fake_browser(*state->features.browser, devtools, runtime.executor(), saved));
    shut_down(false);
    EXPECT_EQ(other.sigterm_pending(), false) << saved.pid;
    EXPECT_FALSE(std::filesystem::exists(state->features.browser->folder() / "state.json")) << saved.pid;
  }
}

TEST_F(Shutdown, TheServerTaskIsAbortedWhileARequestIsStillOpen) {
  start();
  auto connection = test_support::http::Connection::tcp(port);
  ASSERT_TRUE(connection.has_value());
  connection->send_raw("GET /health HTTP/1.1\r\nhost: 127.0.0.1\r\n");  // the header never ends
  shut_down(true);
  EXPECT_TRUE(connection->closed_by_server());
  EXPECT_FALSE(test_support::http::fetch(port, "GET", "/health").has_value()) << "the listener is gone";
}

// A background task parked on a wait of a part of the relay state holds that part: here the directory
// refresh, whose snapshot never comes, waits on the directory's own watch. The shutdown waits for every
// task it aborted, so once its handles are gone nothing holds the part: were the task still parked when
// the runtime goes, both would leak, and the session manager and daemon client the directory holds.
TEST(ShutdownTasks, NoBackgroundTaskHoldsTheStateOnceTheShutdownIsDone) {
  test_support::TempDir temp;
  test_support::AgentdEnvironment environment;
  std::atomic<bool> subscribed{false};
  auto fake = test_support::fake_current(environment.config());
  fake->on_frame([&](test_support::FakeAgentd& daemon, const json& call) {
    subscribed = subscribed || call.value("method", "") == "subscribe";
    daemon.send(test_support::result(call, true, json::object()));
  });
  base::async::Runtime runtime{1};  // so that nothing else runs between the shutdown's end and the look
  auto options = test_support::relay::relay_options(temp.path());
  options.agentd = environment.config();
  options.timings.directory_refresh_wait = 60s;
  auto state = server::assemble(runtime.executor(), std::move(options));
  state->sessions.legacy->mark_scanned();
  const std::weak_ptr<state::Directory> held = state->sessions.directory;
  auto listener = base::http::Listener::bind_tcp("127.0.0.1", 0);
  ASSERT_TRUE(listener.has_value());
  auto server = RelayServer::serve(runtime.executor(), std::move(state), std::move(*listener));
  server.shutdown_timings.server_task = 300ms;
  server.shutdown_timings.browser_close = 300ms;
  ASSERT_TRUE(eventually([&] { return subscribed.load(); }));

  long owners = -1;
  base::async::block_on(runtime.executor(), [&]() -> boost::asio::awaitable<void> {
    co_await RelayServer::shutdown(std::move(server), true);
    owners = held.use_count();
  }());
  EXPECT_EQ(owners, 0);
}

}  // namespace
}  // namespace relay::server
