// The keeper as a process, over a browser that speaks DevTools on its pipe only: its first line, its
// owner-only socket, the other user kept out by the folder and by the keeper's own check, and its end
// with the browser's, whichever of them goes first.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/process/child.hpp"
#include "base/process/alive.hpp"
#include "tests/support/base/eventually.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/relay/browser_keeper.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The id 4 is the client's own number, and the test expects it back unchanged in the answer.
const std::string kVersion = R"({"id":4,"method":"Browser.getVersion"})";

// Members are destroyed in reverse order, so `keeper` goes before the folder that holds its
// socket. `socket` is built from `temp` and has to stay below it.
class Keeper : public ::testing::Test {
 protected:
  // Mode 0700 leaves other users no way through the folder, which the first refusal in the test
  // below depends on.
  Keeper() { fs::permissions(temp.path(), fs::perms::owner_all); }

  // Starts the keeper over `browser` and reads its first line.
  std::string start(const fs::path& browser) {
    auto command = test_support::keeper_command(socket, browser);
    command.stdout_stream = base::process::Redirect::pipe();
    auto started = base::process::spawn(command);
    if (!started) return "cannot start: " + started.error().message();
    // A second call replaces the child of the round before, so a test waits for that one first.
    keeper.emplace(std::move(*started));
    std::string line;
    // Reading one byte at a time takes nothing beyond the newline. The ten seconds count for each
    // byte, not for the whole line. A timeout or the end of the output returns what has come so
    // far, which may be an empty string.
    pollfd readable{keeper->stdout_pipe().get(), POLLIN, 0};
    char byte = 0;
    while (::poll(&readable, 1, 10'000) == 1 && ::read(readable.fd, &byte, 1) == 1 && byte != '\n') line += byte;
    return line;
  }

  test_support::TempDir temp;
  const fs::path socket = temp / "devtools.sock";
  std::optional<base::process::Child> keeper;
};

TEST_F(Keeper, ServesTheBrowsersPipeToThisUsersProcessesOnly) {
  const auto line = start(test_support::pipe_browser_program());
  ASSERT_FALSE(line.empty());
  // When the browser starts, the first line is its process id in decimal.
  const pid_t browser = std::stoi(line);
  for (const char* descriptor : {"3", "4"}) {
    // With a DevTools pipe Chromium reads commands on descriptor 3 and writes answers on 4, so
    // both have to be pipes in the browser process.
    EXPECT_TRUE(fs::read_symlink("/proc/" + std::to_string(browser) + "/fd/" + descriptor).string().starts_with("pipe:"));
  }
  EXPECT_EQ(test_support::mode_of(socket), 0600);

  const auto own = test_support::devtools_call(socket, kVersion);
  EXPECT_EQ(own.status, 0);
  // Parsing without exceptions makes a broken answer fail the comparison instead of throwing out
  // of the test.
  EXPECT_EQ(json::parse(own.answer, nullptr, false), json::parse(R"({"id":4,"result":{"product":"HeadlessChrome/156.0.8078.159"}})"))
      << "the client's own id, and no browser session: " << own.answer;

  // The checks for this user stand above the skip, so they run without root as well.
  if (!test_support::can_run_as_other_user()) GTEST_SKIP() << "only root can start a process as another user";
  EXPECT_EQ(test_support::devtools_call(socket, kVersion, true).status, 1) << "the folder keeps the other user out";
  // Opening the folder and the socket to everyone removes the file system's barrier. The status
  // then changes from 1 to 2, which shows that the keeper itself turns the other user away.
  fs::permissions(temp.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(socket, fs::perms::all);
  EXPECT_EQ(test_support::devtools_call(socket, kVersion, true).status, 2) << "the keeper lets the other user go unanswered";
  EXPECT_EQ(test_support::devtools_call(socket, kVersion).status, 0) << "and serves this user on";
}

TEST_F(Keeper, EndsWithItsBrowserAndEndsItsBrowserWhenToldTo) {
  for (const bool browser_first : {true, false}) {
    SCOPED_TRACE(browser_first ? "the browser ends" : "the keeper is sent SIGTERM");
    // A socket left behind by a keeper that was killed is taken over.
    test_support::write_text(socket, "");
    const auto line = start(test_support::pipe_browser_program());
    ASSERT_FALSE(line.empty());
    const pid_t browser = std::stoi(line);
    ASSERT_EQ(test_support::devtools_call(socket, kVersion).status, 0);
    ::kill(browser_first ? browser : keeper->pid(), SIGTERM);
    // Both rounds expect the same exit status, whichever process ended first. The extra
    // parentheses keep the comma in the braces from splitting the macro's arguments.
    EXPECT_EQ(keeper->wait(), (base::process::ExitStatus{0, 0}));
    EXPECT_FALSE(fs::exists(socket));
    // The browser is not this process's child and cannot be waited for, so its end is polled.
    EXPECT_TRUE(test_support::eventually([&] { return !base::process::is_running(browser); }));
  }
}

TEST_F(Keeper, SaysWhyTheBrowserDidNotStart) {
  // The reason takes the place of the process id on the first line.
  EXPECT_EQ(start(temp / "missing"), (temp / "missing").string() + " did not start: No such file or directory (os error 2)");
  EXPECT_EQ(keeper->wait().code, 1);
  EXPECT_FALSE(fs::exists(socket));
}

}  // namespace
