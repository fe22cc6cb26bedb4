// The one scan of the agents folder and the carrying of each live chat, with fake hosts on real
// sockets and, as each chat's Pi, a real child in a process group of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/async/block_on.hpp"
#include "base/async/runtime.hpp"
#include "base/async/task.hpp"
#include "base/log.hpp"
#include "base/process/child.hpp"
#include "relay/legacy_hosts/carry.hpp"
#include "relay/legacy_hosts/registry.hpp"
#include "relay/legacy_hosts/scan.hpp"
#include "tests/support/base/eventually.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/relay/fake_legacy_host.hpp"
#include "tests/support/relay/pi_stand_in.hpp"
#include "tests/support/relay/recorded_events.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;
using nlohmann::json;
using relay::legacy_hosts::LegacyHosts;
using relay::legacy_hosts::Timings;
using test_support::FakeLegacyHost;

namespace {

// Spelled out here instead of being taken from the relay's own function, so a change to the
// wording shows up as a failed test.
const std::string kNotice = "The previous version's agent has finished. This chat now runs on this version.";

// A socket file whose listener has closed: a connection to it is refused.
void leave_stale_socket(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The copy stops one byte short of the array, which was zeroed above, so the path stays
  // terminated even when it is cut.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  // Binding is what creates the socket file, and closing the descriptor does not remove it. That
  // leaves a path which exists but has nothing behind it to accept a connection.
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

// Each test follows the same order: start the hosts, call registry(), start_scan(), play the
// hosts' part, then finish(). The hosts come first because the scan reads the folder once. The
// members are destroyed in reverse order, so the registry goes before the events, the steps and
// the runtime it works with.
class LegacyScanTest : public ::testing::Test {
 protected:
  LegacyScanTest() {
    // The info level lets the tests check the scan's ordinary messages as well as its warnings,
    // and without colour the expected text matches with no escape codes in it. The sink flushes
    // after every message.
    base::log::configure({.directives = "info", .color = false},
                         std::make_shared<spdlog::sinks::ostream_sink_mt>(log_output, true));
    std::filesystem::create_directory(agents);
  }
  // The sink refers to log_output, which is destroyed after this body has run. Configuring the log
  // again first keeps later messages from being written to a stream that is gone.
  ~LegacyScanTest() override { base::log::configure(base::log::settings_from_environment()); }

  // The registry, with the given timings; every chat it hands back is recorded in `steps`.
  LegacyHosts& registry(Timings timings) {
    // The callback looks at `hosts` only when an event arrives, by which time the assignment is
    // done. A second call replaces the registry, so the scan using the earlier one must have been
    // finished first. Should a chat still be registered when its notice comes, the step reads
    // "notice chat while carried" and the expected list no longer matches.
    hosts = std::make_unique<LegacyHosts>(agents, events.sink([this](const auto& event) {
      if (event.second.value("type", "") != "relay_process_exit") return;
      // The chat has left the registry before it is told so.
      record("notice " + event.first + (hosts->running(event.first) ? " while carried" : ""));
    }), timings);
    return *hosts;
  }
  base::async::TaskHandle start_scan() {
    // Needs registry() to have been called, since it dereferences `hosts`. The callback records
    // when the scan asks for a chat to be subscribed again, which lets a test check that this
    // follows the notice. It takes the id by value, so the coroutine owns its copy.
    return base::async::spawn(runtime.executor(), relay::legacy_hosts::run(*hosts, [this](std::string session_id) -> asio::awaitable<void> {
      record("resubscribe " + session_id);
      co_return;
    }));
  }
  void finish(const base::async::TaskHandle& scan) { run(scan.join()); }
  template <class T>
  T run(asio::awaitable<T> task) {
    return base::async::block_on(runtime.executor(), std::move(task));
  }
  // Called from the runtime's threads as well as read by the test's own, hence the lock here and
  // in recorded_steps(), which returns a copy so that the caller needs none.
  void record(std::string step) {
    std::lock_guard lock(steps_mutex);
    steps.push_back(std::move(step));
  }
  std::vector<std::string> recorded_steps() {
    std::lock_guard lock(steps_mutex);
    return steps;
  }
  // Stands in for a host whose Pi was killed: it reports the exit once the Pi has ended.
  static void report_exit(base::process::Child& pi, FakeLegacyHost& host) {
    // The wait blocks until the relay's kill has landed, so it is both the check and the
    // synchronisation. An exit line sent sooner would look like a host that ended by itself, and
    // no kill would follow.
    EXPECT_EQ(pi.wait().signal, SIGKILL);
    host.write("x\n");
  }
  // A host in a process of its own, listening once this returns; as another user when `uid` is given.
  static base::process::Child start_host_process(const std::filesystem::path& socket, const std::string& hello,
                                                 std::optional<std::string> uid = std::nullopt) {
    base::process::Command command;
    // The helper program is looked for beside the running test binary, so the working directory
    // does not matter.
    command.program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "legacy_host_process";
    command.arguments = {socket.string(), hello};
    if (uid) command.arguments.push_back(*uid);
    command.stdout_stream = base::process::Redirect::pipe();
    auto child = base::process::spawn(command);
    EXPECT_TRUE(child.has_value());
    // Reads one byte at a time and stops at the exact line the helper prints when it is ready.
    // Starting the scan before that could miss the socket. If the helper dies first, the read
    // returns 0, the loop ends and the comparison below shows what it did say.
    char byte = 0;
    std::string said;
    while (said != "listening\n" && ::read(child->stdout_pipe().get(), &byte, 1) == 1) said.push_back(byte);
    EXPECT_EQ(said, "listening\n");
    return std::move(*child);
  }
  // The sink's lock covers its writes, not this read of the stream, which is why a scan that is
  // still logging must be finished first.
  std::string log() { return log_output.str(); }
  static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

  std::ostringstream log_output;  // read once the scan has ended
  base::async::Runtime runtime{3};
  test_support::TempDir dir;
  std::filesystem::path agents = dir / "agents";
  test_support::RecordedEvents events;
  std::mutex steps_mutex;
  std::vector<std::string> steps;  // under steps_mutex
  std::unique_ptr<LegacyHosts> hosts;
  // Waits that matter in a test are the ones it shortens; the rest are long enough never to pass.
  Timings quick{.scan_wait = 60s, .close_wait = 60s, .hello = 1s, .request = 60s, .poll = 60s,
                .carry_limit = 600s, .exit_report = 60s};
};

TEST_F(LegacyScanTest, NothingToCarryEndsTheScanAtOnceAndTidiesTheFolder) {
  // No folder at all: the scan is done at once, and a lookup does not wait.
  std::filesystem::remove(agents);
  // The constructor made the folder, so it had to be removed above to reach the case where there
  // is none.
  registry(quick);
  finish(start_scan());
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(run(hosts->agent_for("chat")), nullptr);
  // The bound is half of the 60 s scan wait: a slow machine still passes, while a lookup that sat
  // out the whole wait would fail.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 30s);  // the scan was marked done

  // An empty folder is removed.
  std::filesystem::create_directory(agents);
  registry(quick);
  finish(start_scan());
  EXPECT_FALSE(std::filesystem::exists(agents));

  // Stale sockets are removed, then the folder.
  std::filesystem::create_directory(agents);
  // Two stale sockets rather than one show that the scan goes on after a removal, and that the
  // folder goes only once the last of them is gone.
  leave_stale_socket(agents / "a.sock");
  leave_stale_socket(agents / "b.sock");
  registry(quick);
  finish(start_scan());
  EXPECT_FALSE(std::filesystem::exists(agents));
  const auto text = log();
  EXPECT_TRUE(has(text, "[info] removing stale agent socket " + (agents / "a.sock").string())) << text;
  EXPECT_TRUE(has(text, "[info] removing stale agent socket " + (agents / "b.sock").string())) << text;
  EXPECT_TRUE(has(text, "[pelorin_relay::legacy_hosts]")) << text;
  EXPECT_TRUE(events.all().empty());
}

TEST_F(LegacyScanTest, AFailedProbeLeavesItsSocketAndTheFolder) {
  // One host that must not be carried. A missing `hello` means that the host accepts the
  // connection and says nothing; `reason` is the end of the warning expected for it.
  struct Case {
    const char* name;
    std::optional<std::string> hello;
    const char* reason;
  };
  // The first two hellos have both members but values that cannot be used: pid 1, and an empty
  // chat id. A hello that lacks the pid altogether is treated like plain text instead, as an
  // answer of another kind. The silent host is given up after the 1 s hello wait.
  const Case cases[] = {
      {"pid-one.sock", R"({"sessionId":"chat","pid":1})" "\n", "the host's hello names no chat or Pi"},
      {"no-chat.sock", R"({"sessionId":"","pid":4242})" "\n", "the host's hello names no chat or Pi"},
      {"text.sock", "hello\n", "the host answered something else"},
      {"no-pid.sock", R"({"sessionId":"chat"})" "\n", "the host answered something else"},
      {"silent.sock", std::nullopt, "no hello from the host"},
  };
  std::vector<std::unique_ptr<FakeLegacyHost>> fakes;
  // The vector keeps all the fakes alive and listening through the scan. They have no state script
  // because a host that fails its hello is never asked for its state.
  for (const auto& c : cases) fakes.push_back(std::make_unique<FakeLegacyHost>(agents / c.name, FakeLegacyHost::Script{.hello = c.hello, .state = nullptr}));
  // A path one byte over what a socket path may have is refused before any connection.
  const auto too_long = agents / (std::string(104 - agents.string().size() - 1 - 5, 'x') + ".sock");
  // The name is sized from the folder: with a folder path of 30 characters the stem is 104 - 30 -
  // 1 - 5 = 68 characters, and 30 + 1 + 68 + 5 gives 104. This works only while the folder path is
  // no longer than 98 characters, as the subtraction is unsigned.
  ASSERT_EQ(too_long.string().size(), 104u);
  // An ordinary file is enough, because the length alone rules the path out. It has to exist for
  // the scan to come across it.
  test_support::write_text(too_long, "");

  registry(quick);
  finish(start_scan());
  const auto text = log();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(has(text, "[warning] leaving agent socket " + (agents / c.name).string() + ": " + c.reason)) << text;
    EXPECT_TRUE(std::filesystem::exists(agents / c.name));
  }
  EXPECT_TRUE(has(text, "leaving agent socket " + too_long.string() + ": File name too long (os error 36)")) << text;
  EXPECT_TRUE(std::filesystem::exists(too_long));
  // One of the hellos did name "chat", but with pid 1, so that chat must not have been registered.
  EXPECT_FALSE(hosts->running("chat"));
  EXPECT_TRUE(events.all().empty());
}

TEST_F(LegacyScanTest, AnIdleChatIsClosedAndHandedBackOnce) {
  auto pi = test_support::start_pi_stand_in();
  // A host's hello may end in a carriage return and carry more members.
  const std::string hello = R"({"sessionId":"chat","pid":)" + std::to_string(pi.pid()) + R"(,"version":"0.7.9"})" "\r\n";
  FakeLegacyHost host(agents / "chat.sock", {.hello = hello, .state = [] { return FakeLegacyHost::state(false); }});
  registry(quick);
  auto scan = start_scan();
  // The idle answer leads straight to the kill, so this returns without the test having to send
  // anything.
  EXPECT_EQ(pi.wait().signal, SIGKILL);
  // Until the host reports the exit, its lines are still the chat's events.
  host.write("e after the kill\nx\n");
  finish(scan);

  // The request is compared as exact text. Its id carries a running number, and the next question
  // to the same host is legacy-2.
  EXPECT_EQ(host.received()[0], R"({"id":"legacy-1","type":"get_state"})");
  const auto text = log();
  EXPECT_TRUE(has(text, "[info] carrying a 0.7.x agent for chat (pi " + std::to_string(pi.pid()) + ")")) << text;
  EXPECT_TRUE(has(text, "[info] closing the idle 0.7.x agent for chat")) << text;
  EXPECT_FALSE(std::filesystem::exists(agents));  // the socket went, then the emptied folder
  EXPECT_FALSE(hosts->running("chat"));
  EXPECT_EQ(run(hosts->agent_for("chat")), nullptr);
  // The order matters: output that arrives after the kill comes before the exit notice, so the
  // notice is the last event of the old agent.
  const std::vector<test_support::RecordedEvents::Event> expected = {
      {"chat", {{"message", "after the kill"}, {"type", "relay_stderr"}}},
      {"chat", {{"message", kNotice}, {"type", "relay_process_exit"}}},
  };
  EXPECT_EQ(events.all(), expected);
  // The chat is told first and subscribed again second. The plain "notice chat" also shows that it
  // had left the registry by then.
  EXPECT_EQ(recorded_steps(), (std::vector<std::string>{"notice chat", "resubscribe chat"}));
}

TEST_F(LegacyScanTest, ABusyChatIsAskedAgainAtTheEndOfEachTurn) {
  auto pi = test_support::start_pi_stand_in();
  // Atomic because the host answers while the test's thread is blocked waiting for the Pi to end.
  std::atomic<int> asked{0};
  // Busy at the first question, idle from the second on; the poll alone would come only after a minute.
  FakeLegacyHost host(agents / "chat.sock", {.hello = FakeLegacyHost::hello("chat", pi.pid()), .state = [&] {
                                               // The counter goes up before it is compared: the
                                               // first call sees 1 and answers busy, the second
                                               // sees 2 and answers idle.
                                               return FakeLegacyHost::state(++asked == 1);
                                             }});
  registry(quick);
  auto scan = start_scan();
  // The turn's end has to come after the first question. Sent sooner, it could pass before the
  // chat was found busy, and nothing would prompt a second question until the poll.
  host.wait_received(1);
  host.write("o{\"type\":\"agent_end\"}\n");
  report_exit(pi, host);
  finish(scan);
  // Exactly two: the idle answer is acted on at once, with no further question to confirm it.
  EXPECT_EQ(asked.load(), 2);
  EXPECT_EQ(host.received()[1], R"({"id":"legacy-2","type":"get_state"})");
  EXPECT_TRUE(has(log(), "closing the idle 0.7.x agent for chat"));
  // The line that triggers the new question is still passed on as an event of the chat, ahead of
  // the exit notice.
  EXPECT_EQ(events.all().front(), (test_support::RecordedEvents::Event{"chat", {{"type", "agent_end"}}}));
}

TEST_F(LegacyScanTest, AChatStillBusyAtTheLimitIsClosedAnyway) {
  auto pi = test_support::start_pi_stand_in();
  std::atomic<int> asked{0};
  FakeLegacyHost host(agents / "chat.sock", {.hello = FakeLegacyHost::hello("chat", pi.pid()), .state = [&] {
                                               ++asked;
                                               // Not in a turn, yet compacting, which counts as
                                               // busy too. The answer never changes, so only the
                                               // limit can end this carry.
                                               return FakeLegacyHost::state(false, true);  // compacting
                                             }});
  auto timings = quick;
  // A poll of 20 ms within a limit of 200 ms leaves room for about ten questions, so asking for at
  // least two below tolerates a slow machine.
  timings.poll = 20ms;
  timings.carry_limit = 200ms;
  registry(timings);
  // Taken before the scan starts, so the time measured covers the whole carry and cannot come out
  // shorter than the limit.
  const auto started = std::chrono::steady_clock::now();
  auto scan = start_scan();
  report_exit(pi, host);
  finish(scan);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
  EXPECT_GE(asked.load(), 2);  // asked again after each poll
  const auto text = log();
  // The wording is fixed: it says 120 minutes even with the 200 ms limit set here.
  EXPECT_TRUE(has(text, "[warning] closing the 0.7.x agent for chat: still busy after 120 minutes")) << text;
  EXPECT_FALSE(has(text, "closing the idle")) << text;
  EXPECT_EQ(events.count("relay_process_exit"), 1u);
}

TEST_F(LegacyScanTest, AHostThatEndsByItselfIsHandedBackWithoutAKill) {
  // Both rounds share the fixture's log and events, so the counts below add up: one notice after
  // the first round, two after the second.
  for (const bool closes : {false, true}) {
    SCOPED_TRACE(closes ? "the host closes its socket" : "the host reports the exit");
    auto pi = test_support::start_pi_stand_in();
    FakeLegacyHost host(agents / "chat.sock", {.hello = FakeLegacyHost::hello("chat", pi.pid()), .state = [] {
                                                 return std::optional<json>();  // never answers
                                               }});
    registry(quick);
    auto scan = start_scan();
    // The host ends while its question is still open. With a request wait of 60 s, the carry has
    // to notice the end itself and not wait for the answer.
    host.wait_received(1);
    if (closes) {
      host.close();
    } else {
      host.write("x\n");
    }
    finish(scan);
    EXPECT_FALSE(pi.try_wait().has_value());  // still running: nobody signalled it
    EXPECT_FALSE(has(log(), "closing the"));
    EXPECT_FALSE(hosts->running("chat"));
    EXPECT_FALSE(std::filesystem::exists(agents / "chat.sock"));
    EXPECT_EQ(events.count("relay_process_exit"), closes ? 2u : 1u);
    // The scan has removed the emptied folder, and the next round's host needs it to bind its
    // socket. When the folder already exists, this call does nothing.
    std::filesystem::create_directory(agents);
  }
}

TEST_F(LegacyScanTest, AHostThatNeverReportsTheExitHoldsTheHandBackForItsLimit) {
  auto pi = test_support::start_pi_stand_in();
  FakeLegacyHost host(agents / "chat.sock",
                      {.hello = FakeLegacyHost::hello("chat", pi.pid()), .state = [] { return FakeLegacyHost::state(false); }});
  auto timings = quick;
  // This host is never made to write its exit line, so the hand-back waits out this time in full.
  // It is cut from 60 s to keep the test short.
  timings.exit_report = 100ms;
  registry(timings);
  // The scan can be finished before looking at the Pi, because it does not depend on the test
  // here: it kills, waits 100 ms, warns and hands the chat back.
  finish(start_scan());
  EXPECT_EQ(pi.wait().signal, SIGKILL);
  EXPECT_TRUE(has(log(), "[warning] the 0.7.x host for chat did not report its Pi's exit")) << log();
  EXPECT_EQ(events.count("relay_process_exit"), 1u);
  EXPECT_FALSE(hosts->running("chat"));
}

TEST_F(LegacyScanTest, TwoHostsOfOneChatHandItBackOnlyWhenBothAreDone) {
  auto earlier_pi = test_support::start_pi_stand_in();
  auto later_pi = test_support::start_pi_stand_in();
  // Keeps the later host busy until the test allows it to be closed, so that the two carries end
  // at different times.
  std::atomic<bool> later_done{false};
  FakeLegacyHost earlier(agents / "a.sock", {.hello = FakeLegacyHost::hello("chat", earlier_pi.pid()),
                                             .state = [] { return FakeLegacyHost::state(false); }});
  FakeLegacyHost later(agents / "b.sock", {.hello = FakeLegacyHost::hello("chat", later_pi.pid()),
                                           .state = [&] { return FakeLegacyHost::state(!later_done.load()); }});
  registry(quick);
  auto scan = start_scan();
  // Asked straight after the start, the lookup still has to give the later host, so it must not
  // settle for the first one found.
  const auto found = run(hosts->agent_for("chat"));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->pid(), later_pi.pid());  // the later socket in name order
  report_exit(earlier_pi, earlier);

  // The earlier host's hand-back leaves the chat with the later one, whose Pi still runs.
  EXPECT_TRUE(test_support::eventually([&] { return !std::filesystem::exists(agents / "a.sock"); }));
  // Removing the earlier host must not take the chat's entry with it: the entry belongs to the
  // later host, and the lookup below returns the very same agent.
  EXPECT_TRUE(hosts->running("chat"));
  EXPECT_EQ(run(hosts->agent_for("chat")), found);

  // Set before the turn's end is sent. The other way round, the question could be answered busy
  // once more, and the next poll is a minute away.
  later_done = true;
  later.write("o{\"type\":\"agent_end\"}\n");
  report_exit(later_pi, later);
  finish(scan);
  EXPECT_FALSE(hosts->running("chat"));
  // Two hosts but one notice: the chat hears of the hand-back only when its last host is done.
  EXPECT_EQ(events.count("relay_process_exit"), 1u);
  EXPECT_EQ(recorded_steps(), (std::vector<std::string>{"notice chat", "resubscribe chat"}));
}

TEST_F(LegacyScanTest, CloseKillsEveryCarriedPiAndWaitsForTheHandBacks) {
  auto first_pi = test_support::start_pi_stand_in();
  auto second_pi = test_support::start_pi_stand_in();
  // Never idle, so nothing but close() can end these carries within the test.
  const auto busy = [] { return FakeLegacyHost::state(true); };
  FakeLegacyHost first(agents / "first.sock", {.hello = FakeLegacyHost::hello("first", first_pi.pid()), .state = busy});
  FakeLegacyHost second(agents / "second.sock", {.hello = FakeLegacyHost::hello("second", second_pi.pid()), .state = busy});
  registry(quick);
  auto scan = start_scan();
  // The two lookups make sure that both chats are registered before close() is called, so that it
  // has both to kill.
  ASSERT_NE(run(hosts->agent_for("first")), nullptr);
  ASSERT_NE(run(hosts->agent_for("second")), nullptr);

  // Runs on a thread of its own because close() waits for the hand-backs, and those wait for the
  // exit lines that this thread writes next. Called directly, it would sit out its 60 s limit.
  auto closing = std::async(std::launch::async, [&] { run(hosts->close()); });
  report_exit(first_pi, first);
  report_exit(second_pi, second);
  // Both hand-backs end the wait, long before its limit.
  EXPECT_EQ(closing.wait_for(30s), std::future_status::ready);
  // Checked before the scan is finished, to show that close() itself waited until both chats had
  // left the registry.
  EXPECT_FALSE(hosts->running("first"));
  EXPECT_FALSE(hosts->running("second"));
  finish(scan);
  EXPECT_EQ(events.count("relay_process_exit"), 2u);
}

TEST_F(LegacyScanTest, APiTheHostDidNotStartIsNeverSignalled) {
  auto pi = test_support::start_pi_stand_in();  // this process's child, not the host's
  // The host must be a separate process here. The fakes of the other tests live in this process,
  // which is the parent of their Pis, so a check of who started the Pi passes for them.
  auto host = start_host_process(agents / "chat.sock", R"({"sessionId":"chat","pid":)" + std::to_string(pi.pid()) + "}");
  auto timings = quick;
  // With no kill there is no exit to report, so the carry ends by this limit.
  timings.exit_report = 100ms;
  registry(timings);
  finish(start_scan());
  const auto text = log();
  EXPECT_TRUE(has(text, "[warning] the 0.7.x host for chat names pi " + std::to_string(pi.pid()) +
                            ", which it did not start: that group is never signalled")) << text;
  EXPECT_TRUE(has(text, "closing the idle 0.7.x agent for chat")) << text;
  EXPECT_TRUE(has(text, "the 0.7.x host for chat did not report its Pi's exit")) << text;
  // The log shows the usual closing steps, so this is what proves that the signal itself was left
  // out.
  EXPECT_FALSE(pi.try_wait().has_value());  // carried and handed back, but never signalled
  EXPECT_EQ(events.count("relay_process_exit"), 1u);
  // The helper ends when its connection does; a relay that kept the connection open would leave
  // this wait hanging.
  EXPECT_EQ(host.wait(), base::process::ExitStatus{.code = 0});  // the relay hung up
}

TEST_F(LegacyScanTest, AHostOfAnotherUserIsLeftAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run a host as another user";
  // Binding needs write access to the agents folder and passage through the one above it, so both
  // are opened up.
  for (const auto& folder : {dir.path(), agents})
    std::filesystem::permissions(folder, std::filesystem::perms::all);  // the other user binds its socket here
  // The hello is well formed, so the only ground for refusing this host is the user it runs as.
  auto host = start_host_process(agents / "other.sock", R"({"sessionId":"chat","pid":4242})", "65534");
  registry(quick);
  finish(start_scan());
  EXPECT_TRUE(has(log(), "[warning] leaving agent socket " + (agents / "other.sock").string() +
                             ": the host runs as another user")) << log();
  EXPECT_TRUE(std::filesystem::exists(agents / "other.sock"));
  EXPECT_FALSE(hosts->running("chat"));
}

}  // namespace
