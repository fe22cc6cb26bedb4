// The commands that reach outside the page: a terminal in a chat's folder and the Chrome helper's
// installer, with fake programs (the stand-in terminal and a Node with scripted ends) and the chat list
// of a fake coding service. How a terminal is opened is tested with the opener itself.
#include <gtest/gtest.h>

#include "app/commands/chrome_setup.hpp"
#include "tests/app/shell/command_calls.hpp"
#include "tests/support/base/eventually.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/scoped_variable.hpp"
#include "tests/support/mac/fake_terminal.hpp"

namespace shell_test {
namespace {

using nlohmann::json;
using test_support::desktop::json_answer;

constexpr const char* kGroup = R"({"groupId":"","machineId":"m1","machineName":"Mac","machines":[],"ownNames":{},"accountIds":[]})";

class OutsideCommands : public CommandCalls {
 protected:
  json open_terminal(const std::string& machine, const std::string& session) {
    return call("open_terminal", {{"machineId", machine}, {"sessionId", session}});
  }
};

TEST_F(OutsideCommands, ATerminalOpensOnlyInTheFolderOfAChatOfThisMac) {
  use_backend();
  std::filesystem::create_directories(dir_ / "chat");
  std::filesystem::create_directories(dir_ / "gone");
  test_support::write_text(dir_ / "a-file", "x");
  const json chats = json::array({
      {{"id", "s1"}, {"cwd", (dir_ / "chat").string()}, {"name", "one"}, {"container", {{"name", "c"}}}},
      {{"id", "rel"}, {"cwd", "chat"}},
      {{"id", "empty"}, {"cwd", ""}},
      {{"id", "gone"}, {"cwd", (dir_ / "gone").string()}},
      {{"id", "file"}, {"cwd", (dir_ / "a-file").string()}},
  });
  std::filesystem::remove(dir_ / "gone");
  admin().script("GET", "group", {json_answer(200, kGroup)});
  admin().script("GET", "sessions", {json_answer(200, chats.dump())});
  const test_support::FakeTerminal terminal(dir_.path());
  settings_->terminal = terminal.settings(mac::terminal::Form::emulator);

  EXPECT_EQ(open_terminal("m2", "s1"), refused("Terminal is only available for chats on this Mac"));
  EXPECT_EQ(admin().count("sessions"), 0u);
  struct Case {
    const char* session;
    const char* error;
  };
  const Case cases[] = {
      {"s2", "Chat not found"},
      {"S1", "Chat not found"},
      {"rel", "Chat directory must be an absolute path"},
      {"empty", "Chat directory must be an absolute path"},
      {"gone", "Cannot open chat directory: No such file or directory (os error 2)"},
      {"file", "Chat path is not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.session);
    EXPECT_EQ(open_terminal("m1", c.session), refused(c.error));
  }
  EXPECT_TRUE(terminal.calls().empty());

  EXPECT_EQ(open_terminal("m1", "s1"), answered(nullptr));
  ASSERT_TRUE(test_support::eventually([&] { return !terminal.folders().empty(); }));
  EXPECT_EQ(terminal.folders(), std::vector<std::filesystem::path>{dir_ / "chat"});

  settings_->terminal.program = dir_ / "no-such-terminal";
  EXPECT_EQ(open_terminal("m1", "s1"), refused("Could not open Terminal: No such file or directory (os error 2)"));

  // The coding service's own failures pass unchanged.
  admin().script("GET", "sessions", {json_answer(200, R"([{"cwd":"/"}])")});
  EXPECT_EQ(open_terminal("m1", "s1")["error"].get<std::string>().rfind("coding service returned invalid data: ", 0), 0u);
}

class ChromeSetup : public CommandCalls {
 protected:
  // A Node of the version the search wants, in the private place it looks first, whose runs of the
  // installer follow `script`.
  void fake_node(const std::string& script) {
    test_support::write_text(dir_ / "data/pi-node/current/bin/node",
                             "#!/bin/sh\n[ \"$1\" = --version ] && { echo v22.4.0; exit 0; }\necho \"$@\" > \"" +
                                 (dir_ / "node.args").string() + "\"\n" + script,
                             0755);
  }

  test_support::ScopedVariable data_home_{"XDG_DATA_HOME", (dir_ / "data").string()};
};

TEST_F(ChromeSetup, RunsTheInstallerOnlyAfterTheUserAgrees) {
  fake_node("exit 0\n");
  test_support::write_text(dir_ / "Resources/agentd/chrome/install.mjs", "// installer\n");
  settings_->chrome_installer = dir_ / "Resources/agentd/chrome/install.mjs";

  EXPECT_EQ(call("setup_chrome"), answered(nullptr));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "node.args"));
  auto shown = dialogs_->messages();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Set up signed-in Chrome?");
  EXPECT_EQ(shown[0].confirm_label, "Set up");
  EXPECT_EQ(shown[0].cancel_label, "Cancel");

  dialogs_->confirm_next(true);
  EXPECT_EQ(call("setup_chrome"), answered(nullptr));
  EXPECT_EQ(test_support::read_text(dir_ / "node.args"), settings_->chrome_installer.string() + " --pi --reveal\n");
  shown = dialogs_->wait_for_messages(3);
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[2].title, "Load Pelorin in Chrome");
  EXPECT_TRUE(shown[2].message.find("If already installed, click Reload.\n\nAsk the chat to connect with pelorin_chrome.") !=
              std::string::npos);
  EXPECT_FALSE(shown[2].confirm_label);
}

TEST_F(ChromeSetup, FailuresOfTheInstallerAreItsErrorLineOrTheAdvice) {
  test_support::write_text(dir_ / "install.mjs", "// installer\n");
  settings_->chrome_installer = dir_ / "install.mjs";
  settings_->chrome_limit = std::chrono::seconds(3);
  struct Case {
    std::string script;
    std::string error;
  };
  const Case cases[] = {
      {"printf 'warning: x\\r\\nError: Chrome not found\\nError: second\\n' >&2\nexit 1\n",
       "Chrome setup failed. Error: Chrome not found"},
      {"echo 'Error: on standard output'\nexit 2\n",
       "Chrome setup failed. Check that Pi and Chrome can be installed for this user."},
      {"printf ' Error: indented\\n' >&2\nkill -9 $$\n",
       "Chrome setup failed. Check that Pi and Chrome can be installed for this user."},
      {"echo $$ > \"" + (dir_ / "installer.pid").string() + "\"\nexec sleep 60\n", "Chrome setup timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    fake_node(c.script);
    dialogs_->confirm_next(true);
    EXPECT_EQ(call("setup_chrome"), refused(c.error));
  }
  const int pid = std::stoi(test_support::read_text(dir_ / "installer.pid"));
  EXPECT_NE(::kill(pid, 0), 0) << "the installer is still running";

  // A missing installer is named by the system's reason, never looked for in the current folder.
  settings_->chrome_installer = dir_ / "missing/install.mjs";
  dialogs_->confirm_next(true);
  EXPECT_EQ(call("setup_chrome"), refused("Could not run Chrome setup: No such file or directory (os error 2)"));
}

TEST(ChromeFailureReason, IsTheFirstErrorLine) {
  EXPECT_EQ(app::commands::chrome_failure_reason("a\nError: b\r\nError: c"), "Error: b");
  EXPECT_EQ(app::commands::chrome_failure_reason("Error:\xff"), "Error:\xEF\xBF\xBD");
  EXPECT_EQ(app::commands::chrome_failure_reason(""), "Check that Pi and Chrome can be installed for this user.");
}

}  // namespace
}  // namespace shell_test
