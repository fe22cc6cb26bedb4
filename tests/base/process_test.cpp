/*
 * Starts real programs and checks what they receive, how their end is reported and who cleans up
 * after them. Most tests build a Command, often with shell(), and pass it to run, which collects
 * output and status, to spawn, whose Child owns the process, or to spawn_detached, whose program
 * outlives its starter. Programs report back through files in a temporary folder or through pipes.
 * Where another process does the reaping, the tests poll with eventually instead of checking once.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>
#include <string>

#include "base/async/block_on.hpp"
#include "base/async/deadline.hpp"
#include "base/async/runtime.hpp"
#include "base/process/alive.hpp"
#include "base/process/child.hpp"
#include "base/process/detached.hpp"
#include "base/process/run.hpp"
#include "tests/support/base/eventually.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;
using base::process::Command;
using base::process::Redirect;

namespace {

// The script is a single argument after -c, and PATH is the one variable given, so results do not
// depend on the environment of the test run.
Command shell(std::string script) {
  Command command;
  command.program = "/bin/sh";
  command.arguments = {"-c", std::move(script)};
  command.environment = {{"PATH", "/usr/bin:/bin"}};
  return command;
}

// A file that does not exist reads as empty text, so callers can poll this until a program has
// written something.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_script(const std::filesystem::path& path, const std::string& body) {
  // The temporary stream closes at the end of this statement. The script is therefore complete,
  // and no longer open for writing, when it is started; Linux refuses to execute a file that is
  // open for writing.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0700);
}

}  // namespace

TEST(ProcessRun, GivesTheChildExactlyItsArgumentsAndEnvironment) {
  Command command;
  command.program = "/usr/bin/env";
  // A shell would expand $(ls); env prints its whole environment, so an inherited variable would
  // show up as well.
  command.environment = {{"ONE", "1"}, {"SPACED", "a b; $(ls)"}};
  auto env = base::process::run(command);
  ASSERT_TRUE(env.has_value());
  EXPECT_EQ(env->out, "ONE=1\nSPACED=a b; $(ls)\n");

  command.program = "/bin/echo";
  command.arguments = {"$HOME", "; rm -rf x", "`id`"};
  auto echoed = base::process::run(command);
  ASSERT_TRUE(echoed.has_value());
  EXPECT_EQ(echoed->out, "$HOME ; rm -rf x `id`\n");  // no shell ever reads them
}

TEST(ProcessRun, ReportsExitCodesSignalsAndBothStreams) {
  auto failed = base::process::run(shell("echo out; echo err >&2; exit 3"));
  ASSERT_TRUE(failed.has_value());
  // Exit code 3 and signal 0, which stands for no signal.
  EXPECT_EQ(failed->status, (base::process::ExitStatus{3, 0}));
  EXPECT_EQ(failed->out, "out\n");
  EXPECT_EQ(failed->err, "err\n");

  // $$ is the shell's own pid, so it ends by a signal and not by an exit code.
  auto killed = base::process::run(shell("kill -TERM $$"));
  ASSERT_TRUE(killed.has_value());
  EXPECT_EQ(killed->status.signal, SIGTERM);
  EXPECT_FALSE(killed->status.success());
}

TEST(ProcessRun, KillsAProgramThatOutlivesTheDeadline) {
  test_support::TempDir dir;
  // exec puts sleep in the shell's place under the same pid, so the pid in the file is that of the
  // process the deadline has to kill.
  auto command = shell("echo $$ > " + (dir / "pid").string() + "; exec sleep 30");
  command.own_process_group = true;
  const auto start = std::chrono::steady_clock::now();
  auto outcome = base::process::run(command, {.timeout = 200ms});
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind, base::process::RunFailure::Kind::timed_out);
  // Far below the 30 seconds of the sleep, so the program cannot simply have ended by itself.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  const pid_t pid = std::stoi(read_file(dir / "pid"));
  EXPECT_NE(::kill(pid, 0), 0);  // killed and reaped: not even a zombie is left
}

TEST(ProcessRun, KeepsOnlyTheOutputLimitButReadsToTheEnd) {
  // 100000 bytes are more than a Linux pipe holds by default. If reading stopped at the limit of
  // 1000, head would block or die of a broken pipe and the status would not be a success.
  auto big = base::process::run(shell("head -c 100000 /dev/zero"), {.output = 1000});
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->out.size(), 1000u);
  EXPECT_TRUE(big->status.success());
}

TEST(ProcessSpawn, LooksUpBareNamesOnlyInTheChildsSearchPathAndNeverInTheCurrentFolder) {
  test_support::TempDir dir;
  std::filesystem::create_directory(dir / "bin");
  write_script(dir / "bin" / "probe-tool", "echo found");
  write_script(dir / "probe-here", "echo wrong");

  Command command;
  command.program = "probe-tool";
  // The search has to pass over a folder that does not exist and an empty entry before it reaches
  // bin.
  command.environment = {{"PATH", "/nowhere::" + (dir / "bin").string()}};
  auto found = base::process::run(command);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->out, "found\n");

  command.program = "probe-here";
  // The script lies in the child's working folder, and by convention the empty entry before the
  // colon means that folder. The lookup must still find nothing.
  command.working_directory = dir.path();
  command.environment = {{"PATH", ":/usr/bin"}};
  auto missing = base::process::run(command);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, base::process::RunFailure::Kind::start);
  EXPECT_EQ(missing.error().error, std::errc::no_such_file_or_directory);
}

TEST(ProcessSpawn, ReportsWhyAProgramCouldNotStart) {
  test_support::TempDir dir;
  // Created without execute permission, which is why starting it is denied.
  std::ofstream(dir / "plain") << "not a program";
  struct Case {
    std::filesystem::path program;
    std::errc error;
  };
  const Case cases[] = {
      {dir / "absent", std::errc::no_such_file_or_directory},
      {dir / "plain", std::errc::permission_denied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    Command command;
    command.program = c.program;
    auto child = base::process::spawn(command);
    ASSERT_FALSE(child.has_value());
    EXPECT_EQ(child.error(), c.error);
  }
}

TEST(ProcessSpawn, RedirectsStreamsToFilesAndPipes) {
  test_support::TempDir dir;
  std::ofstream(dir / "in.txt") << "from a file\n";
  std::ofstream(dir / "log.txt") << "earlier\n";
  auto command = shell("cat; echo to-err >&2");
  command.stdin_stream = Redirect::read_file(dir / "in.txt");
  command.stdout_stream = Redirect::append_file(dir / "log.txt");
  command.stderr_stream = Redirect::pipe();
  auto child = base::process::spawn(command);
  ASSERT_TRUE(child.has_value());
  char buffer[64] = {};
  // Blocks until the shell, done with cat, writes its line to stderr.
  const auto n = ::read(child->stderr_pipe().get(), buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, n > 0 ? n : 0), "to-err\n");
  EXPECT_TRUE(child->wait().success());
  EXPECT_EQ(read_file(dir / "log.txt"), "earlier\nfrom a file\n");

  auto fed = shell("read line; echo \"got $line\"");
  fed.stdin_stream = Redirect::pipe();
  fed.stdout_stream = Redirect::append_file(dir / "fed.txt");
  auto reader = base::process::spawn(fed);
  ASSERT_TRUE(reader.has_value());
  ASSERT_EQ(::write(reader->stdin_pipe().get(), "secret\n", 7), 7);
  // Closes the write end, so the child would see end of input if it read on.
  reader->stdin_pipe().reset();
  EXPECT_TRUE(reader->wait().success());
  EXPECT_EQ(read_file(dir / "fed.txt"), "got secret\n");
  struct stat info{};
  ASSERT_EQ(::stat((dir / "fed.txt").c_str(), &info), 0);
  // The redirect created this file, so its mode shows that new output files are readable and
  // writable by the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(ProcessSpawn, HandsExtraDescriptorsOverAsThreeFourAndNoneBeyond) {
  int to_child[2], from_child[2];
  // With O_CLOEXEC the original numbers close on exec, so the child keeps just the copies made for
  // it.
  ASSERT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
  // The final exit 0 is needed because the test for descriptor 5 fails when nothing leaked, and
  // that would otherwise become the exit status.
  auto command = shell("read line <&3; echo \"got $line\" >&4; [ -e /proc/self/fd/5 ] && echo leaked >&4; exit 0");
  // The position decides the number: the first becomes 3, which the script reads, and the second
  // 4, which it writes.
  command.extra_descriptors = {to_child[0], from_child[1]};
  auto child = base::process::spawn(command);
  ASSERT_TRUE(child.has_value()) << child.error().message();
  ::close(to_child[0]);
  ::close(from_child[1]);
  ASSERT_EQ(::write(to_child[1], "ping\n", 5), 5);
  ::close(to_child[1]);
  std::string out;
  char buffer[64];
  // End of file comes once no write end is left open, so the loop would hang had this process kept
  // its own copy of from_child[1].
  for (ssize_t n; (n = ::read(from_child[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  ::close(from_child[0]);
  EXPECT_TRUE(child->wait().success());
  EXPECT_EQ(out, "got ping\n");
}

TEST(ProcessChild, DroppingTheOwnerKillsTheWholeGroupAndLeavesNoZombie) {
  test_support::TempDir dir;
  auto command = shell("sleep 30 & echo $! > " + (dir / "inner").string() + "; wait");
  command.own_process_group = true;
  pid_t pid = 0;
  {
    auto child = base::process::spawn(command);
    ASSERT_TRUE(child.has_value());
    pid = child->pid();
    // The child leads its own group, whose number is its pid; that lets one signal reach the inner
    // sleep too.
    EXPECT_EQ(::getpgid(pid), pid);
    // Dropping the owner earlier could kill the shell before it has written the inner pid, and
    // there would be no number to read below.
    ASSERT_TRUE(test_support::eventually([&] { return !read_file(dir / "inner").empty(); }));
  }
  const pid_t inner = std::stoi(read_file(dir / "inner"));
  EXPECT_NE(::kill(pid, 0), 0);
  // The inner sleep is a grandchild, which the owner cannot reap. It may linger for a moment after
  // the kill, unlike the child itself, which is gone as soon as the scope ends.
  EXPECT_TRUE(test_support::eventually([&] { return !base::process::is_running(inner); }));
}

TEST(ProcessChild, AChildThatEndsWithItsParentGoesWhenTheParentDiesWithoutCleaningUp) {
  // The parent is a forked copy of this test that starts the child and ends at once, its Child never
  // dropped: as a crashed or killed test would.
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    auto command = shell("exec sleep 30");
    command.own_process_group = true;
    command.end_with_parent = true;
    auto child = base::process::spawn(command);
    // Zero tells the test that the spawn failed, and the check on pid below then stops it.
    const pid_t pid = child ? child->pid() : 0;
    [[maybe_unused]] auto written = ::write(pipe_ends[1], &pid, sizeof pid);
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  pid_t pid = 0;
  ASSERT_EQ(::read(pipe_ends[0], &pid, sizeof pid), static_cast<ssize_t>(sizeof pid));
  ::close(pipe_ends[0]);
  ::waitpid(parent, nullptr, 0);
  ASSERT_GT(pid, 0);
  // Gone already, or readable once it ends.
  const int ended = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (ended >= 0) {
    // A pidfd becomes readable when its process ends. The wait of ten seconds is shorter than the
    // sleep of 30, so an end seen here is not the sleep running out.
    pollfd waiting{ended, POLLIN, 0};
    EXPECT_EQ(::poll(&waiting, 1, 10'000), 1);
    ::close(ended);
  }
  EXPECT_FALSE(base::process::is_running(pid));
}

TEST(ProcessChild, AsyncWaitEndsWithTheChildAndCanBeGivenUp) {
  base::async::Runtime runtime(2);
  base::async::block_on(runtime.executor(), [&]() -> asio::awaitable<void> {
    auto quick = base::process::spawn(shell("exit 7"));
    EXPECT_TRUE(quick.has_value());
    // The ASSERT macros use a plain return, which a coroutine does not allow, so a failed start is
    // left by hand.
    if (!quick) co_return;
    EXPECT_EQ((co_await quick->async_wait()).code, 7);

    auto slow = base::process::spawn(shell("exec sleep 30"));
    EXPECT_TRUE(slow.has_value());
    if (!slow) co_return;
    // The deadline passes long before the sleep ends. Giving up the wait must leave the child
    // running; it is killed when slow goes out of scope.
    auto waited = co_await base::async::with_deadline(slow->async_wait(), std::chrono::steady_clock::now() + 20ms);
    EXPECT_FALSE(waited.has_value());
    EXPECT_TRUE(base::process::is_running(slow->pid()));
  }());
}

TEST(ProcessDetached, TheProgramOutlivesTheProcessThatStartedItAndReadsItsStdin) {
  test_support::TempDir dir;
  int report[2];
  // Carries the pid from the launcher back to the test, which cannot learn it otherwise.
  ASSERT_EQ(::pipe(report), 0);
  const pid_t launcher = ::fork();
  ASSERT_GE(launcher, 0);
  if (launcher == 0) {
    auto command = shell("read line; echo \"$line\" > " + (dir / "stdin").string() + "; exec sleep 30");
    command.stdin_stream = Redirect::pipe();
    command.own_process_group = true;
    auto started = base::process::spawn_detached(command);
    const pid_t pid = started ? started->pid : -1;
    // The line stays in the pipe after the launcher has exited, so the program can read it
    // whenever it gets there.
    if (started) [[maybe_unused]] auto n = ::write(started->stdin_pipe.get(), "hello\n", 6);
    [[maybe_unused]] auto n = ::write(report[1], &pid, sizeof pid);
    ::_exit(0);
  }
  ::close(report[1]);
  pid_t pid = -1;
  ASSERT_EQ(::read(report[0], &pid, sizeof pid), static_cast<ssize_t>(sizeof pid));
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(launcher, &status, 0), launcher);
  ASSERT_GT(pid, 0);

  // The launcher is gone; the program runs on in its own group and is not our child.
  EXPECT_TRUE(base::process::is_running(pid));
  EXPECT_EQ(::getpgid(pid), pid);
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);
  test_support::eventually([&] { return !read_file(dir / "stdin").empty(); });
  EXPECT_EQ(read_file(dir / "stdin"), "hello\n");
  ::kill(pid, SIGKILL);
  // The test is not the parent and cannot wait for the program, so it polls until the kill has
  // taken effect.
  EXPECT_TRUE(test_support::eventually([&] { return !base::process::is_running(pid); }));
}

TEST(ProcessDetached, ReportsAProgramThatCannotStart) {
  Command command;
  command.program = "/nonexistent/agent";
  auto started = base::process::spawn_detached(command);
  ASSERT_FALSE(started.has_value());
  // The failed start reaches the caller as the system's own error, although the program would not
  // be its child.
  EXPECT_EQ(started.error(), std::errc::no_such_file_or_directory);
}

namespace {

// The pids of this process's children that ended and were never reaped.
std::vector<pid_t> own_zombies() {
  std::vector<pid_t> zombies;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Folders in /proc named by digits alone are processes; the others are skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may vanish between the listing and this open. Nothing is read then, parent stays 0
    // and the entry is passed over.
    std::ifstream status(entry.path() / "status");
    std::string line, state;
    pid_t parent = 0;
    while (std::getline(status, line)) {
      if (line.starts_with("State:")) state = line;
      // Skips the five characters of "PPid:"; stoi passes over the tab that follows.
      if (line.starts_with("PPid:")) parent = std::stoi(line.substr(5));
    }
    if (parent == ::getpid() && state.find('Z') != std::string::npos) zombies.push_back(std::stoi(name));
  }
  return zombies;
}

}  // namespace

TEST(ProcessDetached, LeavesNoZombieBehindWhenStartedOrWhenItEnds) {
  auto command = shell("read line; exit 0");
  command.stdin_stream = Redirect::pipe();
  auto started = base::process::spawn_detached(command);
  ASSERT_TRUE(started.has_value());
  int status = 0;
  EXPECT_EQ(::waitpid(started->pid, &status, WNOHANG), -1);  // not our child: someone else reaps it
  started->stdin_pipe.reset();  // the program reads end of input and exits
  EXPECT_TRUE(test_support::eventually([&] { return !base::process::is_running(started->pid); }));
  // Looks at the children of the whole test process, so a helper used for the start, or a child
  // left by an earlier test in the same run, would show up here too.
  EXPECT_EQ(own_zombies(), std::vector<pid_t>{});
}
