#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/async/block_on.hpp"
#include "base/async/deadline.hpp"
#include "base/async/runtime.hpp"
#include "base/process/child.hpp"
#include "relay/legacy_hosts/registry.hpp"
#include "relay/legacy_hosts/sockets.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/relay/pi_stand_in.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;
using relay::legacy_hosts::Agent;
using relay::legacy_hosts::LegacyHosts;

namespace {

TEST(LegacySockets, TakesNamesWithTheSockExtensionExactlyInPathOrder) {
  test_support::TempDir dir;
  for (const char* name : {"c.sock", "b.sock", "a.b.sock", ".sock", "a.SOCK", "a.sock.old", "sock", "notes.txt"}) {
    test_support::write_text(dir / name, "");
  }
  std::filesystem::create_directory(dir / "folder.sock");  // the kind of entry is not looked at
  EXPECT_EQ(relay::legacy_hosts::sockets(dir.path()),
            (std::vector<std::filesystem::path>{dir / "a.b.sock", dir / "b.sock", dir / "c.sock", dir / "folder.sock"}));
  EXPECT_TRUE(relay::legacy_hosts::sockets(dir / "missing").empty());
  EXPECT_TRUE(relay::legacy_hosts::sockets(dir / "c.sock").empty());  // not a folder
  EXPECT_FALSE(relay::legacy_hosts::is_socket_name(".."));
}

class LegacyHostsTest : public ::testing::Test {
 protected:
  // An agent over one end of a connected pair; the test keeps the other end as the host's.
  std::shared_ptr<Agent> agent(const std::string& session_id, std::int32_t pid) {
    auto ours = std::make_shared<base::net::UnixSocket>(runtime.executor());
    hosts_ends.emplace_back(runtime.executor());
    asio::local::connect_pair(*ours, hosts_ends.back());
    return std::make_shared<Agent>(session_id, pid, ::getpid(), std::move(ours), 50ms);
  }
  template <class T>
  T run(asio::awaitable<T> task) {
    return base::async::block_on(runtime.executor(), std::move(task));
  }

  base::async::Runtime runtime{2};
  std::vector<base::net::UnixSocket> hosts_ends;
  LegacyHosts hosts{"/nonexistent/agents", [](const std::string&, const nlohmann::json&) {},
                    {.scan_wait = 50ms, .close_wait = 50ms}};
};

TEST_F(LegacyHostsTest, ALookupBeforeTheScanWaitsForItThenAnswersWhatItFound) {
  // The scan does not finish in time: the lookup gives up at the limit and finds nothing.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run(hosts.agent_for("chat")), nullptr);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);

  // The scan registers the chat while a lookup waits.
  auto carried = agent("chat", 4242);
  LegacyHosts patient{"/nonexistent/agents", hosts.sink(), {.scan_wait = 60s, .close_wait = 50ms}};
  std::thread scanner([&] {
    patient.add(carried);
    EXPECT_TRUE(patient.running("chat"));  // never waits for the scan
    patient.mark_scanned();
  });
  EXPECT_EQ(run(patient.agent_for("chat")), carried);
  scanner.join();
  EXPECT_EQ(run(patient.agent_for("other")), nullptr);
}

TEST_F(LegacyHostsTest, ForgettingAChatEndsItsCarryingAndLetsGoOfItsAgent) {
  auto carried = agent("chat", 4242);
  std::weak_ptr<Agent> watched = carried;
  hosts.add(carried);
  hosts.mark_scanned();
  EXPECT_TRUE(hosts.forget(agent("elsewhere", 4242)));  // no host of that chat is left
  EXPECT_TRUE(hosts.running("chat"));

  EXPECT_TRUE(hosts.forget(carried));
  carried.reset();
  EXPECT_FALSE(hosts.running("chat"));
  EXPECT_EQ(run(hosts.agent_for("chat")), nullptr);
  EXPECT_TRUE(watched.expired());
  // The agent's connection was shut for writing: the host reads the end of the stream.
  char byte = 0;
  boost::system::error_code error;
  hosts_ends.back().read_some(asio::buffer(&byte, 1), error);
  EXPECT_EQ(error, asio::error::eof);
}

TEST_F(LegacyHostsTest, TwoHostsOfOneChatAreForgottenEachForItself) {
  auto earlier = agent("chat", 4242);
  auto later = agent("chat", 4343);
  hosts.add(earlier);
  hosts.add(later);
  hosts.mark_scanned();
  EXPECT_EQ(run(hosts.agent_for("chat")), later);
  // Whichever hands back first, the other still carries the chat and is the one found.
  EXPECT_FALSE(hosts.forget(later));
  EXPECT_TRUE(hosts.running("chat"));
  EXPECT_EQ(run(hosts.agent_for("chat")), earlier);
  EXPECT_FALSE(hosts.forget(later));  // twice changes nothing
  EXPECT_TRUE(hosts.forget(earlier));
  EXPECT_FALSE(hosts.running("chat"));
}

TEST_F(LegacyHostsTest, ALineCutOffByTheRequestLimitEndsTheWriting) {
  // The host reads nothing, so a long line fills the socket and its write is still going at the limit.
  auto carried = agent("chat", 4242);
  const nlohmann::json huge{{"text", std::string(8 << 20, 'a')}, {"type", "prompt"}};
  EXPECT_EQ(run(carried->request(huge)),
            (std::expected<nlohmann::json, relay::ApiError>(
                std::unexpected(relay::ApiError{500, "the previous version's agent did not answer"}))));
  // Another line would run into the cut-off one (or wait behind it for good): it is refused at once.
  const auto next = run(base::async::with_deadline(carried->send_line({{"type", "abort"}}),
                                                   std::chrono::steady_clock::now() + 20s));
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(*next, (std::expected<void, relay::ApiError>(std::unexpected(relay::ApiError{500, "Broken pipe (os error 32)"}))));
}

TEST_F(LegacyHostsTest, CloseKillsEachCarriedPisGroupAndWaitsForTheHandBack) {
  const auto started = std::chrono::steady_clock::now();
  run(hosts.close());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 50ms);  // nothing registered: at once

  auto pi = test_support::start_pi_stand_in();
  auto handed_back = agent("done", pi.pid());
  auto never_handed_back = agent("stuck", 1);  // a pid below 2 is never signalled
  hosts.add(handed_back);
  hosts.add(never_handed_back);
  handed_back->closed.set(true);
  run(hosts.close());
  EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);  // held by the chat never handed back
  EXPECT_EQ(pi.wait().signal, SIGKILL);
  EXPECT_TRUE(hosts.running("done"));  // the watcher, not close, takes chats out
}

}  // namespace
