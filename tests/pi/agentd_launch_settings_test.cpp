// Launch settings: the socket path and build identity, the Node search, error kinds, process control.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "base/async/block_on.hpp"
#include "base/async/runtime.hpp"
#include "base/crypto/sha256.hpp"
#include "base/process/child.hpp"
#include "pi/agentd/config.hpp"
#include "pi/agentd/errors.hpp"
#include "pi/agentd/launch.hpp"
#include "pi/agentd/node.hpp"
#include "pi/agentd/process_control.hpp"
#include "tests/support/base/eventually.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Checks the parts around a launch without ever starting the daemon: socket names made from the
// script's bytes and the support folder, the search for Node, the mapping of errors, ending a
// process, and preparing folders and logs. Files live in temporary folders, and write_node makes a
// shell script that prints a version, which the search can run as a Node. The launch tests name a
// Node that does not exist, so spawn_detached stops there and leaves its folders and log to be
// inspected.
void write_node(const fs::path& path, const std::string& version) {
  fs::create_directories(path.parent_path());
  // The temporary stream closes the file at the end of this statement. A script still open for
  // writing could not be run.
  std::ofstream(path) << "#!/bin/sh\necho '" << version << "'\n";
  ::chmod(path.c_str(), 0700);
}

// Runs the Node search with HOME, XDG_DATA_HOME and PATH pointing into a folder of the test's own.
class NodeSearch : public ::testing::Test {
 protected:
  test_support::TempDir dir;
  // Copied into a string, because setenv may invalidate the pointer that getenv returned.
  std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // After the constructor only its being null or not matters, to tell an unset variable from an
  // empty one; the text is kept in saved_data_text.
  const char* saved_data = std::getenv("XDG_DATA_HOME");
  std::string saved_data_text = saved_data ? saved_data : "";

  // The members above are initialised before this body runs, so they hold the old values and dir
  // already exists.
  NodeSearch() {
    ::setenv("HOME", (dir / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("PATH", (dir / "path").c_str(), 1);
  }
  // Runs before dir is destroyed, so the environment stops pointing into the folder before it
  // goes.
  ~NodeSearch() override {
    ::setenv("HOME", saved_home.c_str(), 1);
    ::setenv("PATH", saved_path.c_str(), 1);
    if (saved_data) ::setenv("XDG_DATA_HOME", saved_data_text.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
  }
  // A Node of the machine's own folders that passes the check comes before nvm, mise and Volta.
  bool usable_system_node() const {
    // A Node has to exist and pass the version check to count; one that is too old is passed over
    // and does not affect tests about later places.
    for (const char* folder : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"})
      if (fs::exists(fs::path(folder) / "node") && pi::agentd::check_node_version(fs::path(folder) / "node"))
        return true;
    return false;
  }
};

}  // namespace

TEST(AgentdConfig, NamesTheSocketAfterTheBuildAndMovesLongPathsToTheShortFolder) {
  test_support::TempDir dir;
  pi::agentd::AgentdConfig config;
  config.script = dir / "agentd.mjs";
  config.support_dir = dir / "support";
  // The script does not exist yet, so there is no build to name and the socket gets the plain
  // name.
  EXPECT_FALSE(config.build().has_value());
  EXPECT_EQ(config.socket(), dir / "support" / "agentd.sock");

  std::ofstream(config.script) << "console.log('agentd')";
  const auto build = base::crypto::sha256_hex("console.log('agentd')");
  // The build is the SHA-256 of the script's bytes in hex, and the socket carries its first 12
  // digits. A changed script therefore gets another socket.
  EXPECT_EQ(config.build(), build);
  EXPECT_EQ(config.socket().filename(), "agentd-" + build.substr(0, 12) + ".sock");

  // "/agentd-" + 12 + ".sock" is 25 bytes: a support folder of 75 bytes just fits 100, one more does not.
  const std::string base = dir.path().string() + "/";
  // Pads the folder to the exact length: with a base of 20 bytes, 55 more make 75. The base must
  // be no longer than that, or the unsigned subtraction wraps round to a huge count.
  config.support_dir = base + std::string(75 - base.size(), 's');
  EXPECT_EQ(config.socket().native().size(), 100u);
  EXPECT_EQ(config.socket().parent_path(), config.support_dir);
  config.support_dir = base + std::string(76 - base.size(), 's');
  // 76 + 25 is 101 bytes, one over the limit, so the socket moves. The folder above the short one
  // carries the user id, which keeps users apart.
  EXPECT_EQ(config.socket().parent_path(), pi::agentd::short_socket_dir(config.support_dir));
  EXPECT_EQ(pi::agentd::short_socket_dir(config.support_dir).parent_path().filename(),
            "pelorin-sh-" + std::to_string(::geteuid()));
}

// Other processes, and a daemon still running from an earlier start, find the daemon by these names:
// they stay the same whatever computes the digests.
TEST(AgentdConfig, KnownScriptsAndFoldersKeepTheirSocketNames) {
  struct Script {
    std::string bytes;
    const char* socket;
  };
  // The third script holds a two-byte character and a NUL byte; its length is given explicitly
  // because the NUL would otherwise end the text. The last is a million bytes, too large for a
  // small read buffer.
  const Script scripts[] = {
      {"", "agentd-e3b0c44298fc.sock"},
      {"console.log('agentd')", "agentd-6565ac5eaa4c.sock"},
      {"// d\u00e6mon\n" + std::string(100, 'x') + std::string("\0end", 4), "agentd-db608432a19c.sock"},
      {std::string(1'000'000, 'a'), "agentd-cdc76e5c9914.sock"},
  };
  test_support::TempDir dir;
  pi::agentd::AgentdConfig config;
  config.script = dir / "agentd.mjs";
  config.support_dir = dir / "support";
  for (const auto& c : scripts) {
    SCOPED_TRACE(c.socket);
    // Each round rewrites the same file while the config object stays the same, so a build
    // remembered from the round before would fail here.
    std::ofstream(config.script, std::ios::binary | std::ios::trunc) << c.bytes;
    EXPECT_EQ(config.socket(), config.support_dir / c.socket);
  }
  // The last script is still on disk. This is its full digest, which begins with the 12 digits in
  // the last socket name.
  EXPECT_EQ(config.build(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");

  struct Folder {
    std::string support_dir;
    const char* short_name;
  };
  // The short name depends on the support folder, so different support folders do not meet on one
  // socket.
  const Folder folders[] = {
      {"/home/ada/.local/share/pelorin sh", "3be0418c"},
      {"/root/Library/Application Support/pelorin sh/" + std::string(70, 's'), "b63d9bff"},
  };
  for (const auto& c : folders) {
    SCOPED_TRACE(c.support_dir);
    EXPECT_EQ(pi::agentd::short_socket_dir(c.support_dir).filename(), c.short_name);
  }
}

TEST(AgentdConfig, SiblingSocketsListOtherDaemonsOnceAndNeverTheOwn) {
  test_support::TempDir dir;
  pi::agentd::AgentdConfig config;
  config.script = dir / "agentd.mjs";
  std::ofstream(config.script) << "x";
  config.support_dir = dir / "support";
  fs::create_directories(config.support_dir);
  // Two names that belong to daemons and two near misses, one with something after the ending and
  // one with something before the beginning.
  for (const char* name : {"agentd.sock", "agentd-0123456789ab.sock", "agentd.sock.bak", "xagentd.sock"})
    std::ofstream(config.support_dir / name) << "";
  // The config's own socket has the same form as the second name but must be left out. Plain files
  // are enough, since the listing goes by name.
  std::ofstream(config.socket()) << "";
  // In byte order "-" comes before ".", so the name with a build precedes the plain one.
  EXPECT_EQ(pi::agentd::sibling_sockets(config),
            (std::vector<fs::path>{config.support_dir / "agentd-0123456789ab.sock", config.support_dir / "agentd.sock"}));
}

TEST(AgentdErrors, RefusalsKeepTheRequestRefusedKind) {
  struct Case {
    const char* code;
    pi::error::Kind kind;
  };
  // The codes for a refused request share one kind, and others become general. "Busy" shows that
  // the comparison is case-sensitive. The daemon's message passes through unchanged in both cases.
  const Case cases[] = {{"busy", pi::error::Kind::request_refused},     {"not_open", pi::error::Kind::request_refused},
                        {"pi_error", pi::error::Kind::request_refused}, {"not_found", pi::error::Kind::request_refused},
                        {"bad_request", pi::error::Kind::request_refused}, {"internal", pi::error::Kind::general},
                        {"Busy", pi::error::Kind::general}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const auto error = pi::agentd::map_agentd_error({c.code, "the daemon's words"});
    EXPECT_EQ(error.kind, c.kind);
    EXPECT_EQ(error.message, "the daemon's words");
  }
}

TEST(NodeVersionCandidate, ReadsVersionFoldersOnly) {
  using Numbers = std::vector<unsigned long long>;
  EXPECT_EQ(pi::agentd::node_version_candidate("v22.12.0"), (Numbers{22, 12, 0}));
  // Repeated leading signs are accepted and a missing third number is fine, but an empty part
  // between two dots, as in the last case, is not.
  EXPECT_EQ(pi::agentd::node_version_candidate("vv+22.1"), (Numbers{22, 1}));
  EXPECT_EQ(pi::agentd::node_version_candidate("22"), (Numbers{22}));
  EXPECT_FALSE(pi::agentd::node_version_candidate("latest"));
  EXPECT_FALSE(pi::agentd::node_version_candidate("v22..1"));
}

TEST_F(NodeSearch, TakesThePrivateCopyFirstAndNvmNewestFirst) {
  write_node(dir / "data/pi-node/current/bin/node", "v22.5.0");
  // Holds on every machine, even one with a usable system Node, because the private copy comes
  // first. That is why the skip comes only later.
  EXPECT_EQ(pi::agentd::find_node(), dir / "data/pi-node/current/bin/node");

  // Removes the private copy; otherwise it would go on winning and the nvm folders would never be
  // reached.
  fs::remove_all(dir / "data");
  write_node(dir / "home/.nvm/versions/node/v20.11.1/bin/node", "v20.11.1");
  write_node(dir / "home/.nvm/versions/node/v22.3.0/bin/node", "v22.3.0");
  // Made to tell numbers from text: compared as text, v22.3.0 would come after v22.12.0, but as
  // numbers 12 is greater than 3.
  write_node(dir / "home/.nvm/versions/node/v22.12.0/bin/node", "v22.12.0");
  if (usable_system_node()) GTEST_SKIP() << "a usable Node in a system folder comes before nvm";
  EXPECT_EQ(pi::agentd::find_node(), dir / "home/.nvm/versions/node/v22.12.0/bin/node");
}

TEST_F(NodeSearch, ExplainsWhyNoCandidateWillDo) {
  if (usable_system_node()) GTEST_SKIP() << "a usable Node in a system folder is always found";
  write_node(dir / "home/.local/bin/node", "v21.7.3");
  // The major version is high enough, but the output lacks the leading "v" that Node prints, so
  // the check refuses it too.
  write_node(dir / "path/node", "22.1.0");
  // Every failed candidate is reported in search order: ours first, the inherited PATH last, and any
  // too-old Node of the machine's folders in between.
  const auto error = pi::agentd::find_node().error();
  EXPECT_TRUE(error.starts_with("agentd requires Node 22 or newer (found v21.7.3 at " +
                                (dir / "home/.local/bin/node").string() + ")"))
      << error;
  EXPECT_TRUE(error.ends_with("; agentd requires Node 22 or newer (found 22.1.0 at " + (dir / "path/node").string() + ")"))
      << error;
}

TEST(ProcessControl, EndsAProcessThatIgnoresTermination) {
  base::async::Runtime runtime(2);
  base::process::Command command;
  command.program = "/bin/sh";
  test_support::TempDir dir;
  // The order matters: the trap is set before the file appears, so once "ready" exists the shell
  // is sure to ignore TERM. The short sleeps keep the loop from using a whole processor.
  command.arguments = {"-c", "trap '' TERM; : > " + (dir / "ready").string() + "; while :; do sleep 0.01; done"};
  auto child = base::process::spawn(command);
  ASSERT_TRUE(child.has_value());
  pi::agentd::Timings timings;
  // Kept short so the test ends quickly. TERM does nothing here, so after 100 ms terminate has to
  // turn to a signal that the shell cannot ignore.
  timings.terminate_wait = 100ms;
  timings.exit_probe = 5ms;
  // Read before the reaper thread starts, which from then on uses the child object itself.
  const auto pid = child->pid();
  // The child is ours: reap it as soon as it ends, so the probe does not meet a zombie of our making.
  std::thread reaper([&] { child->wait(); });
  EXPECT_TRUE(test_support::eventually([&] { return fs::exists(dir / "ready"); }));  // the trap is in place
  auto ended = base::async::block_on(runtime.executor(), pi::agentd::terminate(pid, timings));
  // Has to come before the child goes out of scope, and a thread that was never joined would end
  // the whole program. Once it returns, the process has been reaped.
  reaper.join();
  EXPECT_TRUE(ended.has_value());
  EXPECT_FALSE(pi::agentd::process_alive(pid));
  // Zero would mean the caller's own group and 1 is the init process. Neither counts as a daemon,
  // so a missing or damaged pid never leads to a signal.
  EXPECT_FALSE(pi::agentd::process_alive(0));
  EXPECT_FALSE(pi::agentd::process_alive(1));
  // There is nothing to end for such a pid, and that is a success, not an error.
  auto nothing = base::async::block_on(runtime.executor(), pi::agentd::terminate(1, timings));
  EXPECT_TRUE(nothing.has_value());
}

// The log is moved aside at a launch once it reaches 5 MiB, replacing the older copy; the log and its
// folders are the user's alone. The launch stops at the Node check, after both.
TEST(AgentdLaunch, MovesTheLogAsideAtFiveMebibytes) {
  struct Case {
    std::uintmax_t size;
    bool moved;
  };
  // 5 MiB is 5 x 1,048,576 = 5,242,880 bytes. One byte less stays in place, and the limit itself
  // already moves.
  const Case cases[] = {{5'242'879, false}, {5'242'880, true}, {6'000'000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    test_support::TempDir dir;
    pi::agentd::AgentdConfig config;
    config.support_dir = dir / "support";
    config.script = dir / "agentd.mjs";
    // Does not exist, so the launch fails at the Node check and no daemon writes to the log being
    // measured.
    config.node = dir / "no-node";
    const fs::path logs = config.support_dir / "logs";
    fs::create_directories(logs);
    std::ofstream(logs / "agentd.log") << std::string(c.size, 'x');
    std::ofstream(logs / "agentd.log.1") << "older";

    auto launched = pi::agentd::spawn_detached(config, config.socket());
    ASSERT_FALSE(launched.has_value());
    EXPECT_TRUE(launched.error().message.starts_with("agentd node " + config.node->string() + ": ")) << launched.error().message;

    EXPECT_EQ(fs::file_size(logs / "agentd.log"), c.moved ? 0 : c.size);
    // A log of 5,242,880 bytes becomes the older copy at that size, and an empty log takes its
    // place. One of 5,242,879 stays, and the older copy keeps the five bytes of "older".
    EXPECT_EQ(fs::file_size(logs / "agentd.log.1"), c.moved ? c.size : 5u);
    // The test made this folder with the default mode, so the launch also narrows a folder that
    // was already there.
    EXPECT_EQ(test_support::mode_of(config.support_dir), 0700);
    // Checked where the launch itself created the log; otherwise the file is the one the test
    // wrote.
    if (c.moved) {
      EXPECT_EQ(test_support::mode_of(logs / "agentd.log"), 0600);
    }
  }
}

TEST(AgentdLaunch, MakesTheSupportAndLogFoldersOwnerOnly) {
  test_support::TempDir dir;
  pi::agentd::AgentdConfig config;
  // Neither level exists, so the launch has to create the parent as well, and that too must be
  // closed to others.
  config.support_dir = dir / "deep/support";
  config.script = dir / "agentd.mjs";
  config.node = dir / "no-node";
  // The failure is expected: the folders and the log are made before Node is checked, so they are
  // there afterwards.
  EXPECT_FALSE(pi::agentd::spawn_detached(config, config.socket()).has_value());
  EXPECT_EQ(test_support::mode_of(dir / "deep"), 0700);
  EXPECT_EQ(test_support::mode_of(config.support_dir), 0700);
  EXPECT_EQ(test_support::mode_of(config.support_dir / "logs"), 0700);
  EXPECT_EQ(test_support::mode_of(config.support_dir / "logs/agentd.log"), 0600);
}
