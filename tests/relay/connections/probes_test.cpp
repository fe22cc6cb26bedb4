// The probes the connections panel's cards share: finding a tool, one line of its output, version
// words and their order, the Boat plan line, and the command table with its script.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/async/block_on.hpp"
#include "base/async/runtime.hpp"
#include "relay/connections/cards.hpp"
#include "relay/connections/commands.hpp"
#include "relay/connections/find_executable.hpp"
#include "relay/connections/item.hpp"
#include "relay/connections/output_line.hpp"
#include "relay/connections/plan_line.hpp"
#include "relay/connections/script.hpp"
#include "relay/connections/version.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace relay::connections {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::write_text;

// Candidate paths are tried in order before the folders of the search path, and a hit must be a
// regular file once links are followed. The execute bit is not asked for, so a path found here may
// still fail to start.
TEST(FindExecutable, CandidatesFirstThenRegularFilesAlongThePath) {
  test_support::TempDir dir;
  const auto a = dir / "a";
  const auto b = dir / "b";
  write_text(a / "tool", "", 0755);
  write_text(b / "tool", "", 0644);  // not executable, still installed
  write_text(b / "other", "", 0755);
  std::filesystem::create_directories(a / "dir-tool");
  // The target is never created, so the link itself exists but following it finds nothing, and its
  // row expects no result.
  std::filesystem::create_symlink(dir / "missing", a / "dangling");
  // Following this link reaches a regular file. The expected result is the link's own path,
  // a/linked, and not the b/other it points to.
  std::filesystem::create_symlink(b / "other", a / "linked");
  write_text(dir / "vendor" / "tool", "", 0755);

  struct Case {
    const char* name;
    std::vector<std::filesystem::path> candidates;
    std::string search_path;
    std::optional<std::filesystem::path> found;
  };
  // In the fifth row dir/absent does not exist and a/dir-tool is a folder, so both candidates are
  // passed over and the search goes on to b/tool. The last two rows guard the joining of folder
  // and name: an empty name would give the folder itself, and a/tool under dir would reach a real
  // file, yet a name with a slash is refused.
  const Case cases[] = {
      {"tool", {}, a.string() + ":" + b.string(), a / "tool"},
      {"tool", {}, a.string() + ":" + a.string(), a / "tool"},  // a folder listed twice
      {"tool", {}, b.string() + ":" + a.string(), b / "tool"},
      {"tool", {dir / "vendor" / "tool"}, a.string(), dir / "vendor" / "tool"},
      {"tool", {dir / "absent", a / "dir-tool"}, b.string(), b / "tool"},
      {"dir-tool", {}, a.string(), std::nullopt},
      {"dangling", {}, a.string() + ":" + b.string(), std::nullopt},
      {"linked", {}, a.string(), a / "linked"},
      {"other", {}, "/nonexistent:" + b.string(), b / "other"},
      {"missing", {}, a.string() + ":" + b.string(), std::nullopt},
      {"", {}, a.string(), std::nullopt},
      {"a/tool", {}, dir.path().string(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " in " + c.search_path);
    EXPECT_EQ(find_executable(c.name, c.candidates, c.search_path), c.found);
  }
}

TEST(FindExecutable, AnEmptySegmentIsTheCurrentFolder) {
  test_support::TempDir dir;
  write_text(dir / "here-tool", "", 0755);
  // The current folder belongs to the whole process, so the lookups run between the change and the
  // way back, and the checks wait until it is restored. By then the temporary folder is no longer
  // the current one.
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  // Two colons in a row leave an empty middle segment and a final colon leaves an empty last one.
  // Without an empty segment the current folder is not searched, which the third lookup checks.
  const auto middle = find_executable("here-tool", {}, "/nonexistent::/also-nonexistent");
  const auto trailing = find_executable("here-tool", {}, "/nonexistent:");
  const auto none = find_executable("here-tool", {}, "/nonexistent");
  std::filesystem::current_path(before);
  // The hit is a bare relative name, with neither the folder nor ./ before it, so it holds only
  // while the current folder stays the same.
  EXPECT_EQ(middle, std::filesystem::path("here-tool"));
  EXPECT_EQ(trailing, std::filesystem::path("here-tool"));
  EXPECT_EQ(none, std::nullopt);
}

TEST(VersionWords, TheFirstDigitLedWordWithoutItsV) {
  struct Case {
    const char* line;
    const char* version;
  };
  // In v22.11.0 and vv1.0.0 no word starts with a digit either, yet every leading v is dropped. In
  // "tool word v1.2.3" the v is not at the start of the line, so it stays.
  const Case cases[] = {
      {"pi 0.9.2", "0.9.2"},
      {"v22.11.0", "22.11.0"},
      {"vv1.0.0", "1.0.0"},
      {"boat version 1.4.0 (abc)", "1.4.0"},
      {"tool word v1.2.3", "tool word v1.2.3"},  // no word starts with a digit: the whole line
      {"Pi\t0.9.2-beta.1", "0.9.2-beta.1"},
      {"pi\u00a00.9.2", "0.9.2"},  // split at Unicode white space too
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(version_of(c.line), c.version);
  }
}

TEST(VersionOrder, NewerOnlyWhenBothParseAndTheCandidateIsHigher) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  };
  // Parts compare as numbers, so 1.10.0 beats 1.9.9 although its text sorts lower. With equal
  // numbers a release beats its pre-release. Between rc.10 and rc.9 the byte 1 is below the byte
  // 9, so rc.9 counts as newer, unlike in Semantic Versioning. A side that does not parse gives
  // false, whichever side it is; 18446744073709551615 is the largest 64-bit value and still
  // parses.
  const Case cases[] = {
      {"1.10.0", "1.9.9", true},
      {"1.9.9", "1.10.0", false},
      {"1.2.3", "1.2.3-beta", true},
      {"1.2.3-beta", "1.2.3", false},
      {"1.2.3", "1.2.3", false},
      {"1.2", "1.1.0", false},  // two parts are no version
      {"1.2.3.4", "1.1.0", false},
      {"v2.0.0+build.5", "1.9.0", true},
      {"  v0.9.3 ", "0.9.2", true},
      {"0.9.2", "0.9.2-beta", true},
      {"1.0.0-rc.10", "1.0.0-rc.9", false},  // pre-releases compare as bytes
      {"1.0.0-rc.9", "1.0.0-rc.10", true},
      {"1.0.0-", "1.0.0", false},
      {"2.0.0", "-1.0.0", false},
      {"+1.0.0", "0.1.0", false},
      {"1..0", "0.1.0", false},
      {"18446744073709551616.0.0", "1.0.0", false},  // overflows 64 bits
      {"18446744073709551615.0.0", "1.0.0", true},
      {"1.0.0", "garbage", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.candidate) + " over " + c.current);
    EXPECT_EQ(is_newer(c.candidate, c.current), c.newer);
  }
  // The pre-release runs from the dash to the plus sign: the leading v and the sha after the plus
  // are both left out of it.
  const auto parsed = parse_version("v1.2.3-beta.2+sha");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->major, 1u);
  EXPECT_EQ(parsed->patch, 3u);
  EXPECT_EQ(parsed->pre_release, "beta.2");
}

TEST(VersionOrder, TheLatestVersionMemberIsTrimmedAndKeepsItsV) {
  // The member must parse as a version, but what comes back is its trimmed text, not the parsed
  // numbers, so the v survives. "0.10" has two parts and is dropped. A number as the member, an
  // array or null in place of the object gives no value instead of an exception.
  EXPECT_EQ(latest_version_of(json{{"version", "  v0.9.3 "}}), "v0.9.3");
  EXPECT_EQ(latest_version_of(json{{"version", "0.10.0"}}), "0.10.0");
  EXPECT_EQ(latest_version_of(json{{"version", "0.10"}}), std::nullopt);
  EXPECT_EQ(latest_version_of(json{{"version", 3}}), std::nullopt);
  EXPECT_EQ(latest_version_of(json::array({"0.1.0"})), std::nullopt);
  EXPECT_EQ(latest_version_of(json(nullptr)), std::nullopt);
}

TEST(PlanLine, NameAndCountsOfTheLimitsAnswer) {
  struct Case {
    const char* limits;
    const char* line;
  };
  // A tier of exactly "trial" wins over the plan name; "Trial" does not count. Next comes planName
  // if it is a string, even an empty one, then activeSandboxPlanKey, then the word Plan. The
  // counts are added when both are there as non-negative integers: 1.0 is read as a floating-point
  // number and drops them just as 1.5 does.
  const Case cases[] = {
      {R"({"accessTier":"trial","planName":"Pro","activeSandboxes":1,"maxActiveSandboxes":3})",
       "Trial · 1 of 3 VMs running"},
      {R"({"planName":"Pro"})", "Pro"},
      {R"({"activeSandboxPlanKey":"team","activeSandboxes":0,"maxActiveSandboxes":5})", "team · 0 of 5 VMs running"},
      {R"({"planName":"","activeSandboxPlanKey":"team"})", ""},
      {R"({"accessTier":"Trial","planName":7,"activeSandboxPlanKey":"team"})", "team"},
      {R"({})", "Plan"},
      {R"({"planName":"Pro","activeSandboxes":-1,"maxActiveSandboxes":3})", "Pro"},
      {R"({"planName":"Pro","activeSandboxes":1.0,"maxActiveSandboxes":3})", "Pro"},
      {R"({"planName":"Pro","activeSandboxes":1.5,"maxActiveSandboxes":3})", "Pro"},
      {R"({"planName":"Pro","activeSandboxes":1})", "Pro"},
      {R"([1,2])", "Plan"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limits);
    EXPECT_EQ(plan_line(json::parse(c.limits)), c.line);
  }
}

TEST(SignInRefused, OnlyTheServicesOwnAnswersRefuseTheCredential) {
  struct Case {
    const char* error;
    bool refused;
  };
  // The port 4010 in the seventh row contains the digits 401, and the eighth contains the word
  // unauthorized. Both describe a service that was not reached, so a plain search for either text
  // would wrongly report a refused sign-in.
  const Case cases[] = {
      {"Boat 401: unauthorized: bad key", true},
      {"Boat returned 401", true},
      {"Boat 403: unauthorized", true},
      {"Boat 401: Unauthorized", true},
      {"Boat 500: internal", false},
      {"Boat 403: Unauthorized", false},  // both tests are case-sensitive
      {"Boat API unreachable: Failed to connect to 127.0.0.1 port 4010: Connection refused", false},
      {"Boat API unreachable: unauthorized proxy", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(sign_in_refused(c.error), c.refused);
  }
}

TEST(FirstLine, TheFirstNonBlankLineOfTheOutputElseOfTheErrors) {
  struct Case {
    const char* out;
    const char* err;
    std::optional<std::string> line;
  };
  // A line of spaces, tabs or a lone carriage return counts as blank, and the chosen line is
  // trimmed at both ends. The error text is used when the output has no such line. In the last row
  // the byte ff is not valid UTF-8 and becomes the three bytes of the replacement character
  // U+FFFD, so the result is valid text.
  const Case cases[] = {
      {"pi 0.9.2\n", "", "pi 0.9.2"},
      {"\n  \r\n  boat 1.4.0 \r\nmore\n", "ignored", "boat 1.4.0"},
      {" \n\t\n", "warning: old\nsecond\n", "warning: old"},
      {"", "", std::nullopt},
      {"\n\n", " \n", std::nullopt},
      {"\xff tool 1.0.0\n", "", "\xef\xbf\xbd tool 1.0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(first_line(c.out, c.err), c.line);
  }
}

TEST(FirstOutputLine, RunsTheToolWithinItsLimit) {
  test_support::TempDir dir;
  base::async::Runtime runtime{2};
  // Each tool is a small shell script in the temporary folder. Mode 0755 matters here, because
  // these files are really started.
  const auto tool = [&](const char* name, const std::string& body) {
    const auto path = dir / name;
    write_text(path, "#!/bin/sh\n" + body + "\n", 0755);
    return path;
  };
  struct Case {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    std::optional<std::string> line;
  };
  // The first script prints nothing unless its first argument arrives as --version. A line already
  // printed is discarded when the tool exits with 3, kills itself through its own process id, or
  // outlives the limit. In the stdin row read fails at once because there is no input, so a tool
  // that asks a question does not wait for an answer.
  const Case cases[] = {
      {tool("prints", R"([ "$1" = --version ] && echo "pi 0.9.2")"), {"--version"}, "pi 0.9.2"},
      {tool("stderr-only", "echo 'pi 0.9.2' >&2"), {}, "pi 0.9.2"},
      {tool("fails", "echo 'pi 0.9.2'; exit 3"), {}, std::nullopt},
      {tool("killed", "echo 'pi 0.9.2'; kill -9 $$"), {}, std::nullopt},
      {tool("silent", "true"), {}, std::nullopt},
      {tool("hangs", "echo 'pi 0.9.2'; sleep 30"), {}, std::nullopt},
      {tool("stdin", "read line || echo 'no input'"), {}, "no input"},
      {dir / "absent", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program.filename().string());
    const auto started = std::chrono::steady_clock::now();
    const auto line = base::async::block_on(runtime.executor(), first_output_line(c.program, c.arguments, 2s));
    EXPECT_EQ(line, c.line);
    // Ten seconds leaves a slow machine room above the 2 s limit and is still well below the 30 s
    // sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);  // a hang is cut at the limit, not at its end
  }
  // The tool gets the children's search path: the user's and the system's folders first.
  const auto path =
      base::async::block_on(runtime.executor(), first_output_line(tool("path", R"(echo "$PATH")"), {}, 5s));
  ASSERT_TRUE(path);
  // The four system folders must stand next to each other in this order. Whatever else the path
  // holds is not compared.
  EXPECT_NE(path->find("/usr/bin:/bin:/usr/sbin:/sbin"), std::string::npos) << *path;
}

TEST(ConnectionItem, WritesEveryMemberSortedWithItsStateAsText) {
  // The action is filled by position, so reordering the fields of its type would change what these
  // values mean.
  const ConnectionItem item{.id = "boat",
                            .name = "Boat",
                            .summary = "s",
                            .state = ConnectionState::signed_out,
                            .status = "Not signed in",
                            .details = {{"CLI", "1.0 · /bin/boat"}},
                            .actions = {{"sign_in", "Sign in", "boat login", std::nullopt, true}}};
  // The comparison is on the exact text, so a renamed, added or missing member fails. The action's
  // empty optional is left out of the object and not written as null.
  EXPECT_EQ(item.serialize().dump(),
            R"({"actions":[{"command":"boat login","id":"sign_in","label":"Sign in","primary":true}],)"
            R"("details":[{"label":"CLI","value":"1.0 · /bin/boat"}],"id":"boat","name":"Boat",)"
            R"("state":"signed_out","status":"Not signed in","summary":"s"})");
  // The two arrays are paired by index, so a new state needs its text at the same place and a
  // larger loop bound.
  const ConnectionState states[] = {ConnectionState::connected, ConnectionState::update_available,
                                    ConnectionState::signed_out, ConnectionState::missing, ConnectionState::error};
  const char* texts[] = {"connected", "update_available", "signed_out", "missing", "error"};
  for (std::size_t index = 0; index < 5; ++index) EXPECT_STREQ(state_text(states[index]), texts[index]);
  // An item without actions still writes an empty array, so a reader can loop over it without
  // testing for null.
  EXPECT_EQ(ConnectionItem{}.serialize()["actions"], json::array());
}

TEST(ActionCommand, OnlyTheTableHasCommands) {
  EXPECT_EQ(action_command("pi", "update"), "pi update");
  EXPECT_EQ(action_command("boat", "sign_in"), "boat login");
  EXPECT_EQ(action_command("boat", "install"), std::string(kBoatInstall));
  EXPECT_EQ(action_command("pi", "install"), std::string(kPiInstall));
  // The endings differ, install.sh for one and install for the other, so swapped constants fail
  // here.
  EXPECT_TRUE(std::string(kPiInstall).ends_with("/install.sh | sh"));
  EXPECT_TRUE(std::string(kBoatInstall).ends_with("/install | sh"));
  // The first five pairs are actions that have no shell command. The others show that both words
  // must match exactly: a capital letter, a trailing space, empty words or a path before the name
  // finds nothing.
  for (const auto& [connection, action] : {std::pair{"boat", "dashboard"},
                                           {"boat", "docs"},
                                           {"pi", "docs"},
                                           {"simulator", "xcode"},
                                           {"browser", "chrome"},
                                           {"Pi", "update"},
                                           {"pi", "update "},
                                           {"", ""},
                                           {"../pi", "update"}}) {
    SCOPED_TRACE(std::string(connection) + "/" + action);
    EXPECT_EQ(action_command(connection, action), std::nullopt);
  }
}

TEST(Script, ShowsRunsAndReportsTheCommandInALoginShell) {
  // The option -l makes zsh read the user's login files, where additions to the search path often
  // live. The single quotes keep the dollar sign and the command as plain text, so that line shows
  // the command without running it.
  EXPECT_EQ(script_text("pi update"),
            "#!/bin/zsh -l\n"
            "clear\n"
            "echo '$ pi update'\n"
            "pi update\n"
            "status=$?\n"
            "echo\n"
            "if [ $status -eq 0 ]; then echo 'Done. Return to pelorin sh; it notices on its own.'; "
            "else echo \"Finished with exit code $status.\"; fi\n");
}

TEST(Script, EachActionGetsAFolderOfItsOwn) {
  test_support::TempDir dir;
  // Both calls have the same arguments, so differing folders show that a second click does not
  // overwrite a script that may still be running.
  const auto first = write_script(dir.path(), "boat", "sign_in", "boat login");
  const auto second = write_script(dir.path(), "boat", "sign_in", "boat login");
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_NE(first->parent_path(), second->parent_path());
  EXPECT_EQ(first->filename(), "boat-sign_in.command");
  EXPECT_TRUE(first->parent_path().filename().string().starts_with("pelorin-sh-"));
  // Folder and file are open to their owner alone, and the file needs the execute bit to be
  // started as a program.
  EXPECT_EQ(test_support::mode_of(first->parent_path()), 0700);
  EXPECT_EQ(test_support::mode_of(*first), 0700);
  EXPECT_EQ(test_support::read_text(*first), script_text("boat login"));

  // A temporary folder that cannot hold folders: the store's error names the step.
  write_text(dir / "file", "");
  // The parent is a regular file, so the new folder cannot be made. The failure comes back in the
  // result and is not thrown.
  const auto refused = write_script(dir / "file", "pi", "update", "pi update");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("create directory"), std::string::npos) << refused.error().message;
}

}  // namespace
}  // namespace relay::connections
