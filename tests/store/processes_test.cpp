/*
 * Feeds made-up process tables to the parsing functions, then runs SystemProbe against small
 * scripts in place of ps, lsof and docker, and at the end against a real detached process. One
 * table, kTable, serves both the parser tests and the fake ps. The probe takes agents and session
 * paths from the ps output, asks lsof about a pid to learn its working folder, and merges both
 * into one snapshot. Nested agents are worked out separately, because they add sessions and
 * folders but not to the count per folder.
 */
#include "store/processes.hpp"

#include <csignal>

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/process/detached.hpp"
#include "tests/support/base/fake_tool.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace store {
namespace {

using Paths = std::vector<std::filesystem::path>;

// Pids far above any real one, so that no line of a made-up table is this test's own process.
constexpr const char* kTable =
    "5000001 1 /usr/sbin/launchd\n"
    "5000010 5000001 node /app/Resources/agentd/agentd.mjs --socket /s/agentd.sock\n"
    "5000011 5000010 /usr/local/bin/pi --session /s/daemon-owned.jsonl\n"  // started by the agent daemon
    "5000012 5000011 /usr/local/bin/pi --session /s/deeper.jsonl\n"  // below the daemon too
    "5000020 5000001 -zsh\n"
    "+5000021 5000020 /Users/a/.local/bin/pi --session /s/one.jsonl --session rel.jsonl\r\n"
    "5000022 5000021 /usr/local/bin/pi --session /s/child.jsonl\n"  // nested in an external agent
    "5000023 5000020 /usr/local/bin/pi\n"                          // the bare path is not an agent
    "5000024 5000020 pi\n"
    "5000025 5000020 node /x/pi-coding-agent/dist/cli.js --session=/s/joined.jsonl\n"
    "5000026 5000020 pi-rpc\n"
    "5000027 5000020 pi-rpc --session /s/not-exactly.jsonl\n"
    "5000028 5000020 vim /bin/pi notes\n"
    "garbage line\n"
    "5000030 nope /bin/pi --session /s/bad-ppid.jsonl\n"
    "99999999999 1 /bin/pi --session /s/too-big.jsonl\n";

TEST(ProcessTable, FindsExternalAgentsAndTheirSessions) {
  const std::filesystem::path here = std::filesystem::current_path();
  // Pid 4000000 is not in the table, so no row is dropped as a descendant of the calling process.
  const auto found = processes::external_pis(kTable, 4000000);
  // The plus sign and carriage return around 5000021 do no harm, and its relative session is
  // resolved against the current folder of the reader. 5000025 counts as an agent but yields no
  // session, as the joined --session= form is not read. 5000028 counts although it is vim, because
  // /bin/pi with more text after it appears in its command line. A bare pi-rpc counts, but with
  // arguments it does not. The last row's pid exceeds the 32-bit limit of 4294967295.
  const std::vector<std::pair<std::uint32_t, Paths>> expected = {
      {5000021, {"/s/one.jsonl", here / "rel.jsonl"}},
      {5000022, {"/s/child.jsonl"}},
      {5000024, {}},
      {5000025, {}},
      {5000026, {}},
      {5000028, {}},
  };
  EXPECT_EQ(found, expected);
}

TEST(ProcessTable, SkipsAgentsThisProcessStarted) {
  const std::string table =
      "6000001 1 /svc/pelorin --service\n"
      "6000002 6000001 /bin/sh -c x\n"
      "6000003 6000002 /opt/bin/pi --session /s/ours.jsonl\n"
      "6000004 1 /opt/bin/pi --session /s/theirs.jsonl\n";
  // The whole chain of parents matters: 6000003 leads through the shell 6000002 to 6000001 and is
  // dropped, while the parent of 6000004 is pid 1.
  const auto found = processes::external_pis(table, 6000001);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].first, 6000004u);
}

TEST(ProcessTable, MarksAgentsNestedInOtherAgents) {
  // Agents below the daemon are included here, unlike in external_pis: 5000012 has the agent
  // 5000011 as its parent. 5000021 is absent because only a shell and launchd stand above it.
  EXPECT_EQ(processes::nested_pis(kTable), (std::set<std::uint32_t>{5000012, 5000022}));
  // A cycle in the table ends the walk instead of looping.
  EXPECT_EQ(processes::nested_pis("7000001 7000002 pi\n7000002 7000003 a\n7000003 7000002 b\n"), std::set<std::uint32_t>{});
  // A process listed as its own parent is not nested in itself.
  EXPECT_EQ(processes::nested_pis("7000001 7000001 pi\n"), std::set<std::uint32_t>{});
}

class FakeProbe : public ::testing::Test {
 protected:
  // The answers use lsof's field format, where the first letter names the field, so 5000025
  // reports the relative name "ot-a-folder". 5000022 ends its folder with a carriage return that
  // has to go before it equals the others. Pids without a branch, such as 5000026, make the script
  // fail.
  void SetUp() override {
    // lsof answers by the pid it is asked about ($3).
    test_support::write_text(dir / "lsof",
                             "#!/bin/sh\n"
                             "case \"$3\" in\n"
                             "  5000021) printf 'p5000021\\nfcwd\\nn/work/shared\\n' ;;\n"
                             "  5000022) printf 'p5000022\\nfcwd\\nn/work/shared\\r\\n' ;;\n"
                             "  5000024) printf 'p5000024\\nfcwd\\nn/work/shared\\n' ;;\n"
                             "  5000025) printf 'p5000025\\nfcwd\\nnot-a-folder\\n' ;;\n"
                             "  *) exit 1 ;;\n"
                             "esac\n",
                             0755);
    test_support::write_printing_tool(dir / "ps", kTable);
  }
  // The empty tool list keeps a docker installed on the machine out of these tests.
  ProbeSettings settings() const { return {.ps = dir / "ps", .lsof = dir / "lsof", .container_tools = {}}; }

  test_support::TempDir dir;
};

TEST_F(FakeProbe, GathersSessionsFoldersAndCounts) {
  SystemProbe probe(settings());
  const auto snapshot = probe.probe();
  const std::filesystem::path here = std::filesystem::current_path();
  EXPECT_EQ(snapshot.session_files, (std::set<std::filesystem::path>{"/s/one.jsonl", here / "rel.jsonl", "/s/child.jsonl"}));
  // The relative name from 5000025 and the failed lookups for 5000026 and 5000028 add no folder,
  // and they do not spoil the rest of the snapshot.
  EXPECT_EQ(snapshot.cwds, std::set<std::string>{"/work/shared"});
  // 5000022 is nested inside 5000021, so only two agents count there.
  EXPECT_EQ(snapshot.cwd_counts, (std::map<std::string, std::size_t>{{"/work/shared", 2}}));
}

TEST_F(FakeProbe, MissingToolsGiveLessData) {
  ProbeSettings no_ps = settings();
  no_ps.ps = dir / "no-such-ps";
  // Without ps there are no pids to ask about, so even a working lsof adds nothing.
  EXPECT_EQ(SystemProbe(no_ps).probe(), ProcessSnapshot{});

  ProbeSettings no_lsof = settings();
  no_lsof.lsof = dir / "no-such-lsof";
  const auto snapshot = SystemProbe(no_lsof).probe();
  // Session paths come from the command lines in the ps output, so one.jsonl, rel.jsonl and
  // child.jsonl survive the loss of lsof.
  EXPECT_EQ(snapshot.session_files.size(), 3u);
  EXPECT_TRUE(snapshot.cwds.empty());
  EXPECT_TRUE(snapshot.cwd_counts.empty());
}

TEST(Containers, ListsTheNamesTheToolPrints) {
  test_support::TempDir dir;
  // The output mixes blank lines, padding, a carriage return and a repeated name, and two names
  // must remain. The last argument is where the tool writes down its own arguments, one per line.
  const auto tool = test_support::write_printing_tool(dir / "docker", "web\n\n  db  \r\n\nweb\n", dir / "arguments");
  SystemProbe probe({.container_tools = {dir / "missing-docker", tool}});
  EXPECT_EQ(probe.containers(), (std::set<std::string>{"db", "web"}));
  EXPECT_EQ(test_support::read_text(dir / "arguments"), "ps\n--format\n{{.Names}}\n");
}

TEST(Containers, NoToolMeansNoContainers) {
  test_support::TempDir dir;
  EXPECT_EQ(processes::docker_binary({dir / "a", dir / "b"}), std::nullopt);
  EXPECT_TRUE(SystemProbe({.container_tools = {dir / "a"}}).containers().empty());
  test_support::write_text(dir / "b", "");
  // Candidates are tried in order and the missing one is passed over. An empty file is enough to
  // be chosen.
  EXPECT_EQ(processes::docker_binary({dir / "a", dir / "b"}), dir / "b");
}

// A real Pi agent started outside the system: a detached process whose command line looks like one.
TEST(RealProbe, FindsAnAgentStartedElsewhere) {
  test_support::TempDir dir;
  const auto work = dir / "work";
  std::filesystem::create_directories(work);
  // The endless loop keeps the process alive until the probe has looked at it.
  test_support::write_text(dir / "bin" / "pi", "#!/bin/sh\nwhile :; do sleep 1; done\n", 0755);
  // This file is never created: the session is taken from the command line, whether or not it
  // exists.
  const auto session = dir / "sessions" / "chat.jsonl";

  base::process::Command command;
  command.program = "/bin/sh";
  command.arguments = {(dir / "bin" / "pi").string(), "--session", session.string()};
  command.environment = {{"PATH", "/usr/bin:/bin"}};
  command.working_directory = work;
  // The group lets the cleanup reach the shell and the sleep it is running with one signal.
  command.own_process_group = true;
  // It has to be detached, because the probe leaves out agents that descend from the calling
  // process.
  auto agent = base::process::spawn_detached(command);
  ASSERT_TRUE(agent) << agent.error().message();
  struct KillGroup {
    pid_t group;
    // A negative pid signals the whole group, whose id equals the pid of its leader. As a
    // destructor this also runs when the test ends early.
    ~KillGroup() { ::kill(-group, SIGKILL); }
  } kill_at_end{agent->pid};

  const auto snapshot = SystemProbe().probe();

  // lsof reports the resolved folder, and on macOS the temporary folder usually lies behind a
  // symbolic link, so the plain path would not match.
  const std::string folder = std::filesystem::canonical(work).string();
  EXPECT_TRUE(snapshot.session_files.contains(session));
  EXPECT_TRUE(snapshot.cwds.contains(folder));
  EXPECT_EQ(snapshot.cwd_counts.count(folder) ? snapshot.cwd_counts.at(folder) : 0u, 1u);
}

}  // namespace
}  // namespace store
