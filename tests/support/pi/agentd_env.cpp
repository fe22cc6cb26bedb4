#include "tests/support/pi/agentd_env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/base/patience.hpp"
#include "tests/support/base/processes.hpp"

namespace test_support {

std::filesystem::path agentd_script() {
  if (const char* build = std::getenv("PELORIN_BUILD_DIR")) {
    auto script = std::filesystem::path(build) / "Resources/agentd/agentd.mjs";
    if (std::filesystem::exists(script)) return script;
  }
  const char* source = std::getenv("PELORIN_SOURCE_DIR");
  return std::filesystem::path(source != nullptr ? source : ".") / "resources/agentd/agentd.mjs";
}

namespace {

// Daemons whose command line names `support` as their support folder, those still starting (which
// hold no lock file yet) included.
ProcessTest daemon_of(const std::filesystem::path& support) {
  return [support = support.string()](pid_t pid) { return arguments_hold(pid, "--support", support); };
}

void end_all(const std::vector<pid_t>& pids, const std::filesystem::path& support) {
  for (auto pid : pids) (void)end_process(pid, daemon_of(support), std::chrono::milliseconds(0));
}

// Fails for every daemon of `support` that still runs, and ends it, so that the failure is all it leaves.
void expect_no_daemon_of(const std::filesystem::path& support, const char* when) {
  const auto left = processes_where(daemon_of(support));
  for (auto pid : left) ADD_FAILURE() << "agent daemon " << pid << " of " << support << " still runs " << when;
  end_all(left, support);
}

// The support folders of every environment that has ended in this program. A daemon that names one of
// them was launched after its environment ended, by a relay or client the test stopped too late; it
// would outlive the test, so the end of the program fails for it.
class EndedEnvironments : public ::testing::Environment {
 public:
  static EndedEnvironments& instance() {
    static auto* const environments =
        static_cast<EndedEnvironments*>(::testing::AddGlobalTestEnvironment(new EndedEnvironments));
    return *environments;
  }
  void add(std::filesystem::path support) {
    std::lock_guard guard(lock_);
    supports_.push_back(std::move(support));
  }
  void TearDown() override {
    std::lock_guard guard(lock_);
    for (const auto& support : supports_) expect_no_daemon_of(support, "after its environment ended");
  }

 private:
  std::mutex lock_;
  std::vector<std::filesystem::path> supports_;
};

}  // namespace

AgentdEnvironment::AgentdEnvironment() : support_(dir_ / "support") { EndedEnvironments::instance(); }

// Ends the daemons of its support folder, whoever launched them. Then none may be left.
AgentdEnvironment::~AgentdEnvironment() {
  end_all(processes_where(daemon_of(support_)), support_);
  expect_no_daemon_of(support_, "after its environment ended them");
  EndedEnvironments::instance().add(support_);
}

pi::agentd::AgentdConfig AgentdEnvironment::config() const { return agentd_config(support_, secret_); }

pi::agentd::AgentdConfig agentd_config(std::filesystem::path support, pi::agentd::SpawnSecret secret) {
  pi::agentd::AgentdConfig config;
  config.support_dir = std::move(support);
  config.script = agentd_script();
  config.app_version = "0.9.1-test";
  config.relay_url = "http://127.0.0.1:9";
  config.spawn_secret = std::move(secret);
  // The waits for a daemon that starts under a loaded machine.
  config.timings.hello = patient(std::chrono::milliseconds(5000));
  config.timings.auth_answer = patient(std::chrono::milliseconds(5000));
  config.timings.ready = patient(std::chrono::milliseconds(10000));
  config.timings.ready_while_alive = patient(std::chrono::milliseconds(10000));
  config.timings.terminate_wait = std::chrono::milliseconds(1000);
  config.timings.replace_shutdown = std::chrono::milliseconds(5000);
  return config;
}

boost::asio::awaitable<pi::agentd::SharedClient> AgentdEnvironment::connect(pi::agentd::AgentdEventSink events,
                                                                            pi::agentd::StateSink states) {
  auto client = co_await pi::agentd::AgentdClient::connect_or_launch(config(), std::move(events), std::move(states));
  if (!client) {
    // Said here, with the daemon's own log, so that no test waits on a link that never came.
    ADD_FAILURE() << "no link to the agent daemon: " << client.error().message << "\n" << log();
    co_return nullptr;
  }
  co_return *client;
}

std::string AgentdEnvironment::log() const {
  std::ifstream in(support_ / "logs/agentd.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace test_support
