// Opening a terminal window in a folder or running a script, in both forms, with stand-ins for the
// terminal program.
#include <signal.h>

#include <gtest/gtest.h>

#include "mac/terminal/terminal.hpp"
#include "tests/support/base/eventually.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/mac/fake_terminal.hpp"

namespace mac::terminal {
namespace {

using Calls = std::vector<std::vector<std::string>>;
using Open = std::expected<void, std::string> (*)(const Settings&, const std::filesystem::path&);

// Both functions share one signature, so the failure test can run the same checks over each; the
// name tells the cases apart in its trace.
struct Opener {
  const char* name;
  Open open;
};
constexpr Opener kOpeners[] = {{"open_folder", &open_folder}, {"open_script", &open_script}};

TEST(Terminal, TheMacFormAsksTerminalToOpenTheFolderOrTheScriptAndWaits) {
  test_support::TempDir dir;
  std::filesystem::create_directories(dir / "chat");
  const auto script = dir / "pi-update.command";
  // The script is executable and would leave a file behind when run from this folder. That file's
  // absence at the end shows the path was only handed over.
  test_support::write_text(script, "#!/bin/sh\ntouch ran\n", 0700);
  const test_support::FakeTerminal terminal(dir.path());
  EXPECT_TRUE(open_folder(terminal.settings(Form::open_with_terminal), dir / "chat"));
  EXPECT_TRUE(open_script(terminal.settings(Form::open_with_terminal), script));
  // The calls can be read at once, without polling, because this form returns only after the
  // opener has ended.
  EXPECT_EQ(terminal.calls(), (Calls{{"-a", "Terminal", (dir / "chat").string()}, {"-a", "Terminal", script.string()}}));
  EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
}

TEST(Terminal, TheEmulatorStartsDetachedInTheFolderOrRunningTheScript) {
  test_support::TempDir dir;
  std::filesystem::create_directories(dir / "chat");
  const test_support::FakeTerminal terminal(dir.path(), 1);  // its own end is not waited for
  EXPECT_TRUE(open_folder(terminal.settings(Form::emulator), dir / "chat"));
  ASSERT_TRUE(test_support::eventually([&] { return terminal.calls().size() == 1; }));
  // One call with no arguments: the folder is passed as the working folder, which the next check
  // reads.
  EXPECT_EQ(terminal.calls(), Calls{{}});
  EXPECT_EQ(terminal.folders(), std::vector<std::filesystem::path>{dir / "chat"});

  const auto script = dir / "boat-sign_in.command";
  EXPECT_TRUE(open_script(terminal.settings(Form::emulator), script));
  ASSERT_TRUE(test_support::eventually([&] { return terminal.calls().size() == 2; }));
  EXPECT_EQ(terminal.calls().back(), (std::vector<std::string>{"-e", script.string()}));
}

TEST(Terminal, FailuresSayTheTerminalCouldNotBeOpened) {
  test_support::TempDir dir;
  const test_support::FakeTerminal failing(dir.path(), 1);
  const auto killed = dir / "killed";
  // The shell kills itself, so it ends by a signal and has no exit status to report.
  test_support::write_text(killed, "#!/bin/sh\nkill -9 $$\n", 0755);
  for (const auto& opener : kOpeners) {
    SCOPED_TRACE(opener.name);
    // The temporary folder stands for both the folder and the script; only the fate of the opener
    // matters here.
    const auto failed = opener.open(failing.settings(Form::open_with_terminal), dir.path());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Could not open Terminal: exit status: 1");

    auto signalled = failing.settings(Form::open_with_terminal);
    signalled.program = killed;
    const auto ended = opener.open(signalled, dir.path());
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error(), "Could not open Terminal: signal: 9 (SIGKILL)");

    // A program that cannot be started is reported in both forms, even though the emulator's later
    // exit status is ignored.
    for (const auto form : {Form::open_with_terminal, Form::emulator}) {
      Settings absent;
      absent.form = form;
      absent.program = dir / "no-terminal";
      const auto missing = opener.open(absent, dir.path());
      ASSERT_FALSE(missing);
      EXPECT_EQ(missing.error(), "Could not open Terminal: No such file or directory (os error 2)");
    }
  }
}

TEST(Terminal, AnOpenerThatDoesNotReturnIsStoppedAtItsLimit) {
  test_support::TempDir dir;
  const auto hanging = dir / "hanging";
  // The shell notes its process id in hanging.pid, then exec turns that same process into sleep.
  // The noted id is therefore the one that must be gone after the limit.
  test_support::write_text(hanging, "#!/bin/sh\necho $$ > \"$0.pid\"\nexec sleep 60\n", 0755);
  // Long enough for a loaded machine to start the opener and let it note its process.
  const Settings settings{.form = Form::open_with_terminal, .program = hanging, .open_limit = std::chrono::seconds(3)};
  const auto opened = open_folder(settings, dir.path());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "Could not open Terminal: timed out");
  const int pid = std::stoi(test_support::read_text(dir / "hanging.pid"));
  // Signal 0 delivers nothing and only asks whether the process exists. A killed child that nobody
  // has waited for still exists, so this also requires it to have been reaped.
  EXPECT_NE(::kill(pid, 0), 0) << "the opener is still running";
}

}  // namespace
}  // namespace mac::terminal
