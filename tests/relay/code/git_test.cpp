/*
 * Runs relay::code::git on a real repository in a temporary directory and checks the JSON it
 * answers with. The fixture prepares the repository through `run`, which starts /usr/bin/git
 * directly, while `git` sends the command under test through the relay's coroutine and blocks
 * until it is done. Preparation and tested call thus take different paths, which matters once the
 * repository's configuration names programs.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/async/block_on.hpp"
#include "base/async/runtime.hpp"
#include "base/process/run.hpp"
#include "relay/code/git.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

class CodeGit : public ::testing::Test {
 protected:
  void SetUp() override {
    repo = fs::canonical(temp.path());
    run({"init", "-q"});
    // `run` sets HOME to the repository, so a developer's own .gitconfig is not read and commits
    // need an identity from here.
    run({"config", "user.email", "t@example.invalid"});
    run({"config", "user.name", "t"});
  }
  void run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"-C", repo.string()});
    auto ran = base::process::run({.program = "/usr/bin/git", .arguments = arguments,
                                   .environment = {{"PATH", "/usr/bin:/bin"}, {"HOME", repo.string()}},
                                   .working_directory = std::nullopt,
                                   .own_process_group = false,
                                   .stdin_stream = base::process::Redirect::null(),
                                   .stdout_stream = base::process::Redirect::pipe(),
                                   .stderr_stream = base::process::Redirect::pipe(),
                                   .extra_descriptors = {}});
    // A fatal failure leaves only this helper: a test body goes on after it, while in SetUp it
    // makes GoogleTest skip the body.
    ASSERT_TRUE(ran && ran->status.success()) << (ran ? ran->err : "not started");
  }
  nlohmann::json git(std::vector<std::string> arguments, fs::path folder = {}) {
    auto answer = base::async::block_on(runtime.executor(),
                                        relay::code::git(folder.empty() ? repo.string() : folder.string(), arguments));
    EXPECT_TRUE(answer.has_value());
    return answer ? *answer : nlohmann::json();
  }

  test_support::TempDir temp;
  base::async::Runtime runtime{2};
  fs::path repo;
};

TEST_F(CodeGit, OutputIsCutAndFailuresAreReportedNotRaised) {
  test_support::write_text(repo / "big.txt", std::string(300'000, 'a'));
  run({"add", "big.txt"});
  run({"commit", "-q", "-m", "big"});
  const auto shown = git({"show", "HEAD:big.txt"});
  EXPECT_EQ(shown["success"], true);
  EXPECT_EQ(shown["truncated"], true);
  EXPECT_EQ(shown["output"].get<std::string>().size(), relay::code::kGitOutputLimit);
  // %H prints 40 hex digits and a space follows, so the subject starts at position 41.
  EXPECT_EQ(git({"log", "-5", "--format=%H %s"})["output"].get<std::string>().substr(41), "big\n");

  // Git searches parent folders for a repository too, so this folder must not lie under `repo`.
  test_support::TempDir plain;
  const auto outside = git({"status", "--porcelain=v1"}, plain.path());
  EXPECT_EQ(outside["success"], false);
  EXPECT_NE(outside["error"].get<std::string>().find("not a git repository"), std::string::npos);
  EXPECT_EQ(outside["truncated"], false);
}

// The repository's own configuration may name programs; none of them runs.
TEST_F(CodeGit, RepositoryConfigurationRunsNoPrograms) {
  const auto marker = temp.path() / "ran";
  const auto script = temp.path() / "tool.sh";
  test_support::write_text(script, "#!/bin/sh\necho ran >> '" + marker.string() + "'\ncat \"$1\" 2>/dev/null\n", 0755);
  test_support::write_text(repo / ".gitattributes", "*.txt diff=conv\n");
  test_support::write_text(repo / "a.txt", "one\n");
  run({"add", "."});
  run({"commit", "-q", "-m", "one"});
  // These settings must come after `add` and `commit`: `run` holds no programs back, so
  // core.fsmonitor could start the script there and leave the marker before the tested calls.
  run({"config", "core.fsmonitor", script.string()});
  run({"config", "diff.conv.textconv", script.string()});
  run({"config", "diff.external", script.string()});
  run({"config", "core.pager", script.string()});
  test_support::write_text(repo / "a.txt", "two\n");

  EXPECT_EQ(git({"status", "--porcelain=v1"})["output"], " M a.txt\n");
  // The arguments rule out diff.external; keeping the textconv program from running is left to
  // relay::code::git.
  const auto diff = git({"diff", "--no-ext-diff", "--", "."});
  EXPECT_NE(diff["output"].get<std::string>().find("+two"), std::string::npos);
  EXPECT_EQ(git({"diff", "--no-ext-diff", "--stat"})["success"], true);
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
