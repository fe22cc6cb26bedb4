/*
 * Checks how a session list, combined with running processes, containers and the daemon's own
 * knowledge, becomes one status entry per session id. The status tests start from inputs_with,
 * which fixes the clock, then fill in the sources they need and compare what status_table returns.
 * Containers and legacy agents are supplied as functions, so a test can script the answers or
 * count the calls. The path helpers strip_paths and canonical_path are tested alongside.
 */
#include "relay/state/status_table.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "relay/state/strip_paths.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace relay::state {
namespace {

using nlohmann::json;

// A fixed time, so that ages such as 11999 and 12000 ms are exact.
constexpr std::int64_t kNow = 1'000'000;

StatusInputs inputs_with(json sessions) {
  StatusInputs inputs;
  inputs.sessions = std::move(sessions);
  inputs.now_unix_ms = kNow;
  return inputs;
}

// Only object members named exactly "path" go: the string "path" in a list and the member "paths"
// stay, and an object left empty remains as {}.
TEST(StripPaths, RemovesPathMembersAtEveryDepthOnly) {
  auto value = json::parse(R"({"path":"/a","sessions":[{"id":"C","path":"/s","container":{"path":"x","name":"n"}},
    "path",[{"path":1}]],"paths":"kept"})");
  EXPECT_EQ(strip_paths(value),
            json::parse(R"({"sessions":[{"id":"C","container":{"name":"n"}},"path",[{}]],"paths":"kept"})"));
  EXPECT_EQ(strip_paths(json("path")), json("path"));
}

TEST(StatusTable, OutsideProcessesTakeTheMostRecentClosedSessionsOfTheirFolder) {
  struct Case {
    const char* name;
    json open_of_3;  // the "open" member of the session updated at 3; null: none
    std::set<std::string> external;
  };
  // Two processes run in /w and claim the two newest sessions the daemon does not have open. With
  // all closed those are S3 and S2; with S3 open the claim moves down to S2 and S1.
  const Case cases[] = {
      {"all closed", nullptr, {"S2", "S3"}},
      {"the daemon has the newest open", true, {"S1", "S2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json s3 = {{"id", "S3"}, {"cwd", "/w"}, {"updatedUnixMs", 3}};
    // Null leaves the member out altogether, so the first case also shows that a missing "open"
    // counts as closed, like S1's false.
    if (!c.open_of_3.is_null()) s3["open"] = c.open_of_3;
    auto inputs = inputs_with(json::array({{{"id", "S1"}, {"cwd", "/w"}, {"updatedUnixMs", 1}, {"open", false}}, s3,
                                           {{"sessionId", "S2"}, {"cwd", "/w"}, {"updatedUnixMs", 2}}}));
    inputs.processes.cwds = {"/w"};
    inputs.processes.cwd_counts = {{"/w", 2}};
    auto table = status_table(inputs);
    for (const auto& id : {"S1", "S2", "S3"}) {
      SCOPED_TRACE(id);
      bool external = c.external.contains(id);
      EXPECT_EQ(table[id].value("external", false), external);
      if (external) {
        EXPECT_EQ(table[id]["status"], "running");
      }
    }
  }
}

TEST(StatusTable, FolderThroughALinkCountsOnceWithWeightsAdded) {
  test_support::TempDir dir;
  auto real = dir.path() / "real";
  std::filesystem::create_directory(real);
  std::filesystem::create_directory_symlink(real, dir.path() / "link");
  auto link = (dir.path() / "link").string();
  EXPECT_EQ(canonical_path(link), std::filesystem::canonical(real).string());
  // A path that cannot be resolved comes back unchanged, as does one with a zero byte inside.
  EXPECT_EQ(canonical_path(link + "/missing"), link + "/missing");
  EXPECT_EQ(canonical_path(std::string("a\0b", 3)), std::string("a\0b", 3));

  // Both processes sit in one folder; the session listed under the link belongs there too.
  json sessions = json::array();
  // S0 is the oldest and the only one listed under the link. Were the link a folder of its own, S0
  // would be its newest session and would wrongly turn external.
  for (int i = 0; i <= 3; ++i) {
    sessions.push_back({{"id", "S" + std::to_string(i)}, {"cwd", i == 0 ? link : real.string()}, {"updatedUnixMs", i}});
  }
  auto inputs = inputs_with(sessions);
  inputs.processes.cwds = {link, real.string()};
  // The link has no count and the real folder has 0, so each is taken as 1. Both resolve to one
  // folder, the weights add up to 2, and S3 and S2 are claimed.
  inputs.processes.cwd_counts = {{real.string(), 0}};  // each folder counts at least one
  auto table = status_table(inputs);
  EXPECT_FALSE(table["S0"].contains("external"));
  EXPECT_FALSE(table["S1"].contains("external"));
  EXPECT_EQ(table["S2"]["external"], true);
  EXPECT_EQ(table["S3"]["external"], true);
}

TEST(StatusTable, WhereASessionRuns) {
  struct Case {
    const char* name;
    json session;
    const char* expected;
  };
  const char* kIdle = R"({"managed":false,"status":"idle","working":false})";
  // "/s//f.jsonl" matches the held file because the paths are normalised first. Busy counts only
  // for a session open in the daemon, and a missing "open" is decided by the managed set. An age
  // below 12000 ms, or a negative one, is active. The smallest int64 would overflow when
  // subtracted from now, so the age saturates; an unsigned value beyond int64 reads as 0, which is
  // 1,000,000 ms ago.
  const Case cases[] = {
      {"outside process holds its file",
       {{"id", "F"}, {"path", "/s//f.jsonl"}},
       R"({"external":true,"managed":false,"status":"running","working":false})"},
      {"file held but open and busy in the daemon",
       {{"id", "F"}, {"path", "/s/f.jsonl"}, {"open", true}, {"busy", true}},
       R"({"managed":false,"status":"running","working":true})"},
      {"busy without open counts as not busy", {{"id", "B"}, {"busy", true}, {"open", false}}, kIdle},
      {"busy while managed and open", {{"id", "M"}, {"busy", true}},
       R"({"managed":true,"status":"running","working":true})"},
      {"external with an open turn works",
       {{"id", "F"}, {"path", "/s/f.jsonl"}, {"turnOpen", true}},
       R"({"external":true,"managed":false,"status":"running","working":true})"},
      {"container box",
       {{"id", "K"}, {"container", {{"name", "box"}}}},
       R"({"external":true,"managed":false,"status":"running","working":false})"},
      {"container box2 (box-c12 is not its copy)", {{"id", "K"}, {"container", {{"name", "box2"}}}}, kIdle},
      {"working chat", {{"id", "W"}}, R"({"managed":false,"status":"running","working":true})"},
      {"previous-version agent", {{"id", "L"}}, R"({"managed":false,"status":"running","working":false})"},
      {"updated 11999 ms ago", {{"id", "A"}, {"updatedUnixMs", kNow - 11'999}},
       R"({"managed":false,"status":"active","working":false})"},
      {"updated 12000 ms ago", {{"id", "A"}, {"updatedUnixMs", kNow - 12'000}}, kIdle},
      {"updated in the future", {{"id", "A"}, {"updatedUnixMs", kNow + 5}},
       R"({"managed":false,"status":"active","working":false})"},
      {"updated at the far past saturates", {{"id", "A"}, {"updatedUnixMs", std::numeric_limits<std::int64_t>::min()}},
       kIdle},
      {"updated unsigned beyond signed reads 0",
       {{"id", "A"}, {"updatedUnixMs", std::numeric_limits<std::uint64_t>::max()}}, kIdle},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The sources below are the same for each case; the session's id, path or container name
    // decides which of them applies.
    auto inputs = inputs_with(json::array({c.session}));
    inputs.managed = {"M"};
    inputs.working = {"W"};
    inputs.processes.session_files = {"/s/f.jsonl"};
    inputs.containers = [] { return std::set<std::string>{"box-c12", "box2-c", "box2-cx", "box"}; };
    inputs.legacy_running = [](const std::string& id) { return id == "L"; };
    auto table = status_table(inputs);
    ASSERT_EQ(table.size(), 1u) << table.dump();
    EXPECT_EQ(table.begin().value(), json::parse(c.expected));
  }
}

TEST(StatusTable, ContainerNamesFollowTheRestartedCopyRule) {
  struct Case {
    std::set<std::string> running;
    bool runs;
  };
  // A container runs under its own name or that name followed by "-c" and digits only: "box-c12"
  // counts, while "box-c" has no digit and "box-c1x" has a letter after them.
  const Case cases[] = {
      {{"box"}, true}, {{"box-c12"}, true}, {{"box-c"}, false}, {{"box-cx"}, false}, {{"box-c1x", "boxer"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json(c.running).dump());
    auto inputs = inputs_with(json::array({{{"id", "K"}, {"container", {{"name", "box"}}}}}));
    inputs.containers = [&] { return c.running; };
    EXPECT_EQ(status_table(inputs)["K"]["status"], c.runs ? "running" : "idle");
  }
}

TEST(StatusTable, ContainersAreListedOnlyWhenASessionHasOne) {
  int listings = 0;
  // B's container is a plain string without a name, so it does not count as having one and no
  // listing is made.
  auto inputs = inputs_with(json::array({{{"id", "A"}}, {{"id", "B"}, {"container", "box"}}}));
  inputs.containers = [&] {
    ++listings;
    return std::set<std::string>{};
  };
  status_table(inputs);
  EXPECT_EQ(listings, 0);
  // Two sessions with containers share one listing, so the count goes from 0 to 1 and not to 2.
  inputs.sessions.push_back({{"id", "C"}, {"container", {{"name", "box"}}}});
  inputs.sessions.push_back({{"id", "D"}, {"container", {{"name", "cube"}}}});
  status_table(inputs);
  EXPECT_EQ(listings, 1);
}

TEST(StatusTable, UnusableElementsAreLeftOutAndTheLaterDuplicateWins) {
  // The number 1 is no session, a numeric id is unusable and does not fall back to sessionId, and
  // the third has no id. The first D, updated at kNow, would be active; the later one, updated at
  // 0, replaces it and is idle.
  auto inputs = inputs_with(json::parse(R"([1, {"id": 5, "sessionId": "X"}, {"cwd": "/w"},
    {"id": "D", "updatedUnixMs": 1000000}, {"id": "D", "updatedUnixMs": 0}])"));
  EXPECT_EQ(status_table(inputs), json::parse(R"({"D":{"managed":false,"status":"idle","working":false}})"));
  // Sessions that are not a list give an empty table rather than an error.
  EXPECT_EQ(status_table(inputs_with(json::object())), json::object());
}

}  // namespace
}  // namespace relay::state
