// The link against the real agent daemon, launched as the service launches it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/async/block_on.hpp"
#include "base/async/deadline.hpp"
#include "base/async/runtime.hpp"
#include "base/process/alive.hpp"
#include "base/process/run.hpp"
#include "pi/agentd/client.hpp"
#include "pi/agentd/frame.hpp"
#include "pi/agentd/launch.hpp"
#include "pi/agentd/process_control.hpp"
#include "tests/support/base/async_helpers.hpp"
#include "tests/support/base/eventually.hpp"
#include "tests/support/base/scoped_variable.hpp"
#include "tests/support/pi/agentd_env.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;
using pi::agentd::AgentdClient;

namespace {

// Launches the real daemon in a test environment and checks the link to it: launching, proving the
// secret, carrying calls, shutting down and replacing. Most tests drive AgentdClient from a
// coroutine that block_on runs on the fixture's runtime, while the sinks record events and state
// frames under a mutex. Two tests use RawConnection instead, to read the daemon's frames without
// the client between. The lock file beside the socket, x.lock for x.sock, holds the serving pid;
// lock_pid returns 0 when it is absent or holds no number.
std::int32_t lock_pid(const std::filesystem::path& socket) {
  std::ifstream in(std::filesystem::path(socket).replace_extension("lock"));
  std::int32_t pid = 0;
  in >> pid;
  return pid;
}

// Reads to the end of the stream because files in /proc report no useful size. The parts of
// cmdline and environ are separated by NUL bytes, which the string keeps, so a search covers the
// whole text. A process that is gone gives an empty string.
std::string proc_file(std::int32_t pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A plain blocking connection to the daemon's socket, to see exactly what the daemon sends.
class RawConnection {
 public:
  // Never throws: a failed connect shows in connected(), which tests check before going on. The
  // address starts zeroed and one byte fewer than its size is copied, so the path is always
  // terminated.
  explicit RawConnection(const std::filesystem::path& socket) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    // Makes a read fail after 5 s, so a silent daemon fails the test instead of hanging it.
    const timeval limit{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawConnection() { ::close(fd_); }
  bool connected() const { return connected_; }
  bool ended() const { return ended_; }

  // A failed ASSERT leaves this function only, not the calling test, which then fails again at the
  // answer it waits for.
  void send(const nlohmann::json& message) {
    auto frame = pi::agentd::encode_frame(message);
    ASSERT_TRUE(frame.has_value());
    // A frame is a four-byte header followed by the body, and a partial write of either counts as
    // a failure.
    ASSERT_EQ(::write(fd_, frame->header.data(), frame->header.size()), 4);
    ASSERT_EQ(::write(fd_, frame->body.data(), frame->body.size()), static_cast<ssize_t>(frame->body.size()));
  }

  // The next message, or none when the daemon closed the connection or sent nothing for 5 s.
  std::optional<nlohmann::json> next() {
    // One read may bring part of a message or several at once. The decoder keeps an unfinished
    // part for the next read, and surplus messages wait in pending_, so a later call can return
    // without reading.
    while (pending_.empty()) {
      std::uint8_t bytes[4096];
      const ssize_t n = ::read(fd_, bytes, sizeof bytes);
      // A signal interrupted the read before data came; this is neither an end nor a timeout.
      if (n < 0 && errno == EINTR) continue;
      // Tells a closed connection from a silent one. Zero is an orderly close, and a reset can
      // follow when the daemon closes with our bytes still unread. A timeout also gives -1 but
      // leaves this false.
      ended_ = n == 0 || (n < 0 && errno == ECONNRESET);
      if (n <= 0) return std::nullopt;
      auto messages = decoder_.feed(std::span<const std::uint8_t>(bytes, static_cast<std::size_t>(n)));
      // Bytes that do not decode also give none, but ended() stays false, so a test that expects a
      // close still fails.
      if (!messages) return std::nullopt;
      for (auto& message : *messages) pending_.push_back(std::move(message));
    }
    auto message = std::move(pending_.front());
    pending_.erase(pending_.begin());
    return message;
  }

 private:
  int fd_;
  bool connected_ = false;
  bool ended_ = false;
  pi::agentd::FrameDecoder decoder_;
  std::vector<nlohmann::json> pending_;
};

// What the sinks saw. They are called from the runtime's threads while the test runs on its own,
// so both lists are read and written under the mutex.
struct Recorded {
  std::mutex lock;
  // The session id and the event; the id is empty for an event that belongs to no session.
  std::vector<std::pair<std::string, nlohmann::json>> events;
  std::vector<pi::agentd::StateFrame> states;
};

class RealDaemon : public ::testing::Test {
 protected:
  // Declared in this order so the runtime, and with it every reader task, stops first.
  Recorded recorded;
  test_support::AgentdEnvironment env;
  base::async::Runtime runtime{4};

  // The sink captures the fixture, so it must not be called after the fixture's members are gone.
  // The event arrives by reference and is copied into the record.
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
  // The lambda is called at once, but its closure lives until the whole statement ends, which is
  // after block_on returns. The captured references therefore stay valid across every co_await.
  base::async::block_on(runtime.executor(), [&]() -> asio::awaitable<void> {
    auto client = co_await AgentdClient::connect_or_launch(config, event_sink(), state_sink());
    // The CO_ variants leave with co_return; the plain ASSERT macros use return, which a coroutine
    // does not allow.
    CO_ASSERT_VALUE(client);
    auto& c = **client;

    // The daemon runs detached in its own group, holds the lock, and proved our secret.
    EXPECT_EQ(c.hello().protocol, 2u);
    EXPECT_EQ(c.hello().agentd, config.app_version);
    EXPECT_EQ(c.hello().build, config.build().value_or(""));
    // The process that answered is also the one named in the lock file, so the two cannot be
    // different daemons.
    EXPECT_EQ(lock_pid(config.socket()), c.hello().pid);
    // Its group id equals its pid, so it leads its own group and a signal sent to the test's group
    // does not reach it.
    EXPECT_EQ(::getpgid(c.hello().pid), c.hello().pid);
    EXPECT_NE(::getppid(), c.hello().pid);
    // The config had its secret made during the launch. It must never appear in the log, which is
    // checked two lines below.
    EXPECT_TRUE(config.spawn_secret.current().has_value());
    EXPECT_NE(env.log().find("serving"), std::string::npos);
    EXPECT_EQ(env.log().find(*config.spawn_secret.current()), std::string::npos);
    // The secret came on standard input: neither the command line nor the environment shows it.
    for (const char* part : {"cmdline", "environ"}) {
      const std::string shown = proc_file(c.hello().pid, part);
      // Checked first, because a search in an empty string would find no secret either and prove
      // nothing.
      EXPECT_FALSE(shown.empty()) << part;
      EXPECT_EQ(shown.find(*config.spawn_secret.current()), std::string::npos) << part;
    }

    auto info = co_await c.call("agentd.info", nlohmann::json::object(), 5s);
    CO_ASSERT_VALUE(info);
    EXPECT_TRUE(info->is_object());
    // The connections panel shows the daemon's resident memory, and an empty Pi version while no Pi runs.
    EXPECT_TRUE((*info)["rss"].is_number_unsigned());
    // The floor also checks the unit. A process of 50 MiB reports 52,428,800 in bytes and passes;
    // counted in KiB it would report 51,200 and fail.
    EXPECT_GT((*info)["rss"].get<std::uint64_t>(), 1024u * 1024u);
    EXPECT_EQ((*info)["pi"], "");

    // An unknown method fails that one call and not the connection: the next call on the same
    // client succeeds.
    auto unknown = co_await c.call("no.such.method", nullptr, 5s);
    CO_ASSERT_FALSE(unknown.has_value());
    EXPECT_FALSE(unknown.error().message.empty());

    auto created = co_await c.call("session.create", nlohmann::json::object(), 5s);
    CO_ASSERT_VALUE(created);
    const std::string session = created->value("sessionId", "");
    EXPECT_FALSE(session.empty());
    EXPECT_EQ(c.open_sessions_now(), std::vector<std::string>{session});

    // A second connect finds the running daemon and launches nothing.
    auto again = co_await AgentdClient::connect_or_launch(config, {}, {});
    CO_ASSERT_VALUE(again);
    EXPECT_EQ((*again)->hello().pid, c.hello().pid);
    // This client created no session, so it can know of this one only from the daemon.
    EXPECT_EQ((*again)->open_sessions_now(), std::vector<std::string>{session});
    co_await (*again)->close();
    co_await c.close();
  }());
}

TEST_F(RealDaemon, SubscribeIsAnsweredAndTheSnapshotReachesTheStateSink) {
  auto config = env.config();
  base::async::block_on(runtime.executor(), [&]() -> asio::awaitable<void> {
    auto client = co_await AgentdClient::connect_or_launch(config, event_sink(), state_sink());
    CO_ASSERT_VALUE(client);
    // The answer and the snapshot arrive separately, so having the answer does not mean that the
    // sink has run. That is why the test then polls the record.
    auto answer = co_await (*client)->subscribe("directory", 5s);
    CO_ASSERT_VALUE(answer);
    (void)co_await test_support::co_eventually([&] {
      // Taken afresh at each poll and released in between, so the sink can get in to add its
      // frame.
      std::lock_guard lock(recorded.lock);
      return !recorded.states.empty();
    });
    co_await (*client)->close();
    // Taken only after the close has finished. Held across a co_await, the mutex could block the
    // sink, and the coroutine might resume on another thread, which may not unlock it.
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
    CO_ASSERT_VALUE(first);
    // Copied now, since it is needed after this connection has ended.
    const auto pid = (*first)->hello().pid;
    // Leaves a session open, so that the reader has something to report as ended when the daemon
    // stops.
    auto created = co_await (*first)->call("session.create", nlohmann::json::object(), 5s);
    CO_ASSERT_VALUE(created);

    auto stopped = co_await (*first)->shutdown(5s);
    EXPECT_TRUE(stopped.has_value());
    // Checked without polling: shutdown returns only once the process has gone, not merely when
    // the connection has closed.
    EXPECT_FALSE(pi::agentd::process_alive(pid));
    EXPECT_TRUE((*first)->closed());
    // A call on a closed client comes back with an error and does not relaunch the daemon;
    // launching is left to connect_or_launch.
    auto refused = co_await (*first)->call("agentd.info", nlohmann::json::object(), 1s);
    EXPECT_EQ(refused.error().message, "agentd connection closed");

    // Gets no sinks, so everything in the record comes from the first connection.
    auto second = co_await AgentdClient::connect_or_launch(config, {}, {});
    CO_ASSERT_VALUE(second);
    EXPECT_NE((*second)->hello().pid, pid);
    co_await (*second)->close();
  }());
  // The reader of the first connection reported its open session as ended.
  std::lock_guard lock(recorded.lock);
  std::vector<std::string> types;
  // Other events may have been recorded as well, so only these two types are picked out. Their
  // order is part of the check: the daemon going down comes before the end of its session.
  for (const auto& [session, event] : recorded.events)
    if (event.value("type", "") == "agentd_down" || event.value("type", "") == "relay_process_exit") types.push_back(event["type"]);
  EXPECT_EQ(types, (std::vector<std::string>{"agentd_down", "relay_process_exit"}));
}

TEST_F(RealDaemon, TheDaemonOutlivesTheProcessThatLaunchedIt) {
  auto config = env.config();
  const std::string secret = *config.spawn_secret.get_or_create();  // made here, so this process can prove it later
  // The launcher needs the same support folder and secret, or its daemon would use another socket
  // or refuse this process later. Both travel in a file, with only its path on the command line.
  const auto settings = env.support().parent_path() / "launcher.json";
  std::ofstream(settings) << nlohmann::json{{"support", env.support().string()}, {"secret", secret}}.dump();
  base::process::Command launcher;
  launcher.program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "agentd_launcher";
  launcher.arguments = {settings.string()};
  for (const char* name : {"HOME", "PATH", "XDG_DATA_HOME", "PELORIN_BUILD_DIR", "PELORIN_SOURCE_DIR", "ASAN_OPTIONS"}) {
    // A variable that is unset is left out, since a null pointer cannot become a string.
    if (const char* value = std::getenv(name)) launcher.environment.emplace_back(name, value);
  }
  auto ran = base::process::run(std::move(launcher), {.timeout = std::chrono::milliseconds(60'000)});
  ASSERT_TRUE(ran.has_value());
  // From "launched 4242" the search finds the start of the word, the nine characters of "launched
  // " are skipped, and atoi reads 4242.
  const auto said = ran->out.find("launched ");
  ASSERT_NE(said, std::string::npos) << ran->out << ran->err;
  const std::int32_t pid = std::atoi(ran->out.c_str() + said + std::strlen("launched "));
  // Without digits atoi gives 0, which fails here rather than passing as a pid.
  ASSERT_GT(pid, 1);

  // The launcher has exited; this test process, which never launched it, can connect to it.
  base::async::block_on(runtime.executor(), [&]() -> asio::awaitable<void> {
    auto client = co_await AgentdClient::connect_or_launch(config, {}, {});
    CO_ASSERT_VALUE(client);
    EXPECT_EQ((*client)->hello().pid, pid);  // the same daemon, not a relaunch
    co_await (*client)->close();
  }());
  // Neither the launcher's exit nor the client's close ends the daemon.
  EXPECT_TRUE(pi::agentd::process_alive(pid));
}

TEST_F(RealDaemon, AnotherSpawnSecretIsRefusedAndTheDaemonOwningTheLockIsReplaced) {
  auto config = env.config();
  base::async::block_on(runtime.executor(), [&]() -> asio::awaitable<void> {
    auto first = co_await AgentdClient::connect_or_launch(config, {}, {});
    CO_ASSERT_VALUE(first);
    const auto old_pid = (*first)->hello().pid;
    co_await (*first)->close();

    // A service that lost its secret: the daemon refuses it, owns the lock, so it is replaced.
    auto forgetful = config;
    // Differs from the secret the running daemon was launched with, while the socket and lock
    // paths stay the same because the rest of the config is a copy.
    forgetful.spawn_secret = pi::agentd::SpawnSecret(std::string(64, 'a'));
    auto replaced = co_await AgentdClient::connect_or_launch(forgetful, {}, {});
    CO_ASSERT_VALUE(replaced);
    EXPECT_NE((*replaced)->hello().pid, old_pid);
    // The old daemon has to be gone by the time the new one serves, as both use the same socket
    // and lock.
    EXPECT_FALSE(pi::agentd::process_alive(old_pid));
    co_await (*replaced)->close();
  }());
}

// Two daemons started at once on one socket, fresh or left behind by a daemon that died: exactly one
// takes it and serves, and the other ends without removing what the first made.
TEST_F(RealDaemon, TwoDaemonsStartedAtOnceLeaveExactlyOneServing) {
  const test_support::ScopedVariable check("PELORIN_AGENTD_SOCKET_CHECK_MS", "20");  // an unreachable daemon ends at once
  auto config = env.config();
  const auto socket = config.socket();
  const auto lock = std::filesystem::path(socket).replace_extension("lock");
  // Which daemon wins depends on timing, so the race is repeated. Even rounds start with no socket
  // file and odd ones with a stale one, twelve of each.
  for (int round = 0; round < 24; ++round) {
    const bool stale = round % 2 == 1;
    SCOPED_TRACE(testing::Message() << "round " << round << (stale ? ", stale socket" : ", fresh socket"));
    // Also proves that the previous round's survivor removed its socket. symlink_status does not
    // follow links, so even a dangling link would count as present.
    ASSERT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(socket)));
    if (stale) {
      // A socket file that nothing listens on any more.
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
      std::filesystem::create_directories(socket.parent_path());
      // bind creates the file, and closing the descriptor does not remove it. What remains refuses
      // connections and would also make a plain bind to that path fail.
      ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
      ::close(fd);
    }
    // Neither launch waits for the other, so both daemons meet the same state of the socket and
    // lock.
    auto first = pi::agentd::spawn_detached(config, socket);
    auto second = pi::agentd::spawn_detached(config, socket);
    ASSERT_TRUE(first.has_value() && second.has_value());
    const auto both_alive = [&] { return pi::agentd::process_alive(*first) && pi::agentd::process_alive(*second); };
    ASSERT_TRUE(test_support::eventually([&] { return !both_alive(); }));
    const std::int32_t survivor = pi::agentd::process_alive(*first) ? *first : *second;
    // The wait above also ends when both have died. The choice then falls on the second, and this
    // line catches it.
    ASSERT_TRUE(pi::agentd::process_alive(survivor));

    {
      RawConnection raw(socket);
      ASSERT_TRUE(raw.connected());
      auto hello = raw.next();
      ASSERT_TRUE(hello.has_value());
      // The greeting and the lock file name the same process, so the one that ended did not leave
      // its own pid behind.
      EXPECT_EQ(hello->value("pid", 0), survivor);
      EXPECT_EQ(lock_pid(socket), survivor);
    }
    EXPECT_TRUE(pi::agentd::process_alive(survivor));

    // The survivor takes its socket and lock with it, so the next round starts afresh.
    ::kill(survivor, SIGTERM);
    ASSERT_TRUE(test_support::eventually([&] { return !pi::agentd::process_alive(survivor); }));
    // Checks the lock file here; the check at the top of the next round covers the socket.
    EXPECT_FALSE(std::filesystem::exists(lock));
  }
}

// A connection that cannot prove the spawn secret learns nothing: no answer, just the end of the stream.
TEST_F(RealDaemon, AWrongSecretIsClosedWithoutAnAnswer) {
  auto config = env.config();
  base::async::block_on(runtime.executor(), [&]() -> asio::awaitable<void> {
    // Run for its effects: it starts the daemon and fills in the secret. Closing the client leaves
    // the daemon running for the raw connections below.
    auto client = co_await AgentdClient::connect_or_launch(config, {}, {});
    CO_ASSERT_VALUE(client);
    co_await (*client)->close();
  }());
  const std::string secret = *config.spawn_secret.current();

  struct Case {
    const char* name;
    nlohmann::json auth;
    bool accepted;
  };
  // The accepted case is the control: it shows that a raw connection can get an answer, so the
  // silence in the other cases comes from what they sent. The short secret lacks its first
  // character, and the last case skips the proof altogether.
  const Case cases[] = {
      {"own secret", {{"t", "auth"}, {"secret", secret}}, true},
      {"other secret", {{"t", "auth"}, {"secret", std::string(64, 'a')}}, false},
      {"secret one character short", {{"t", "auth"}, {"secret", secret.substr(1)}}, false},
      {"secret not text", {{"t", "auth"}, {"secret", 7}}, false},
      {"no secret", {{"t", "auth"}}, false},
      {"a call before auth", {{"t", "call"}, {"id", 1}, {"method", "agentd.info"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own connection, since the daemon closes one that it refuses.
    RawConnection raw(config.socket());
    ASSERT_TRUE(raw.connected());
    auto hello = raw.next();
    ASSERT_TRUE(hello.has_value());
    // The daemon speaks first: its greeting comes before any proof and must be read before the
    // answer.
    EXPECT_EQ(hello->value("t", ""), "hello");
    raw.send(c.auth);
    auto answer = raw.next();
    if (c.accepted) {
      ASSERT_TRUE(answer.has_value());
      EXPECT_EQ(*answer, (nlohmann::json{{"t", "auth"}, {"ok", true}}));
    } else {
      // The text after << is evaluated only when the check fails, which is when there is an answer
      // to print.
      EXPECT_FALSE(answer.has_value()) << answer->dump();
      EXPECT_TRUE(raw.ended());  // closed at once, not left waiting
    }
  }
}
