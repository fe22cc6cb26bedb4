// Opening a script in a terminal window, in both forms, with a stand-in for the terminal program.
#include <gtest/gtest.h>

#include "mac/terminal/terminal.hpp"
#include "tests/support/base/eventually.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/mac/fake_terminal.hpp"

namespace {

using mac::terminal::Form;
using Calls = std::vector<std::vector<std::string>>;

TEST(Terminal, TheMacFormAsksTerminalToOpenTheFileAndWaits) {
  test_support::TempDir dir;
  const test_support::FakeTerminal terminal(dir.path());
  const auto script = dir / "pi-update.command";
  test_support::write_text(script, "#!/bin/sh\ntouch ran\n", 0700);
  EXPECT_TRUE(mac::terminal::open_script(terminal.settings(Form::open_with_terminal), script));
  // The call can be checked straight away because this form returns after the program has ended;
  // the script's path is passed as one argument.
  EXPECT_EQ(terminal.calls(), (Calls{{"-a", "Terminal", script.string()}}));
  EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
}

TEST(Terminal, TheEmulatorFormStartsItDetached) {
  test_support::TempDir dir;
  const test_support::FakeTerminal terminal(dir.path(), 1);  // its own end is not waited for
  const auto script = dir / "boat-sign_in.command";
  EXPECT_TRUE(mac::terminal::open_script(terminal.settings(Form::emulator), script));
  // The detached program may not have run yet when open_script returns, so its call is polled for.
  ASSERT_TRUE(test_support::eventually([&] { return !terminal.calls().empty(); }));
  EXPECT_EQ(terminal.calls(), (Calls{{"-e", script.string()}}));
}

TEST(Terminal, FailuresSayTheTerminalCouldNotBeOpened) {
  test_support::TempDir dir;
  const test_support::FakeTerminal failing(dir.path(), 1);
  // No script exists at this path; the error comes from the program's exit code.
  const auto failed = mac::terminal::open_script(failing.settings(Form::open_with_terminal), dir / "x.command");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Could not open Terminal: exit status: 1");

  // A program that cannot be started is reported in both forms, so even the detached one learns of
  // a failed start before returning.
  for (const auto form : {Form::open_with_terminal, Form::emulator}) {
    mac::terminal::Settings absent;
    absent.form = form;
    absent.program = dir / "no-terminal";
    const auto missing = mac::terminal::open_script(absent, dir / "x.command");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Could not open Terminal: No such file or directory (os error 2)");
  }
}

}  // namespace
