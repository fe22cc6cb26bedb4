/*
 * Checks where the support folders and the pi executable are looked for, using throwaway folders
 * and overridden environment variables in place of the user's own. The folder tests build a
 * SupportPaths from HOME through discover or from a given home through for_home, then create the
 * tree or copy legacy files and look at the disk. The executable tests set PATH and HOME before
 * they call resolve_pi_path, because its answer depends on both. Environment and current folder
 * belong to the whole process, so these tests must not run in parallel threads of one process.
 */
#include "store/paths.hpp"

#include <gtest/gtest.h>

#include "tests/support/base/scoped_variable.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace store {
namespace {

using test_support::mode_of;
using test_support::ScopedVariable;
using test_support::read_text;
using test_support::write_text;

TEST(SupportPaths, AreFoundFromHomeAndTheSessionVariable) {
  struct Case {
    // nullopt stands for an unset variable, which is a different input from one set to the empty
    // string.
    std::optional<std::string> session_dir;
    std::string sessions;
  };
  // Unset and empty both fall back to the folder under HOME, while a non-empty value replaces that
  // folder whole.
  const Case cases[] = {
      {std::nullopt, "/home/u/.pi/agent/sessions"},
      {"", "/home/u/.pi/agent/sessions"},
      {"/elsewhere/sessions", "/elsewhere/sessions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sessions);
    ScopedVariable sessions("PI_CODING_AGENT_SESSION_DIR", c.session_dir);
    ScopedVariable home("HOME", "/home/u");
    auto paths = SupportPaths::discover();
    ASSERT_TRUE(paths);
    // The support and legacy folders hang off HOME alone, so the session variable must leave them
    // unchanged in all three cases.
    EXPECT_EQ(paths->support, "/home/u/Library/Application Support/pelorin sh");
    EXPECT_EQ(paths->legacy, "/home/u/Library/Application Support/Quenby");
    EXPECT_EQ(paths->sessions, c.sessions);
  }
}

TEST(SupportPaths, DiscoverNeedsAHome) {
  // Unset, empty and relative homes are refused alike: "home/u" has no leading slash, so its
  // meaning would change with the current folder.
  for (const auto& value : {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("home/u")}) {
    ScopedVariable home("HOME", value);
    auto paths = SupportPaths::discover();
    ASSERT_FALSE(paths);
    EXPECT_TRUE(paths.error().is<StoreError::NoHomeDirectory>());
    EXPECT_EQ(paths.error().message(), "home directory is unavailable");
  }
}

TEST(SupportPaths, EnsureTreeMakesOwnerOnlyFolders) {
  test_support::TempDir dir;
  const auto paths = SupportPaths::for_home(dir.path());
  ASSERT_TRUE(paths.ensure_tree());
  // The parent is checked along with its two children, since each folder needs its own 0700.
  for (const auto& folder : {paths.support, paths.support / "window-references", paths.support / "thread-documents"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(mode_of(folder), 0700);
  }
}

TEST(SupportPaths, MigrationCopiesOnlyWhatIsMissing) {
  test_support::TempDir dir;
  const auto paths = SupportPaths::for_home(dir.path());
  // The files cover the four situations: config.json on both sides, chat-state.json only in the
  // legacy folder and with the wider mode 0644, devices.json only in the legacy folder, and
  // group.json on neither side.
  write_text(paths.legacy / "config.json", "legacy config");
  write_text(paths.legacy / "chat-state.json", "legacy chats", 0644);
  write_text(paths.legacy / "devices.json", "legacy devices");
  write_text(paths.support / "config.json", "current config");

  ASSERT_TRUE(paths.migrate_legacy());

  EXPECT_EQ(read_text(paths.support / "config.json"), "current config");
  EXPECT_EQ(read_text(paths.support / "chat-state.json"), "legacy chats");
  // The copy gets 0600 although its source has 0644, so the mode is not carried over.
  EXPECT_EQ(mode_of(paths.support / "chat-state.json"), 0600);
  EXPECT_FALSE(std::filesystem::exists(paths.support / "group.json"));
  // devices.json existed in the legacy folder but is not one of the files that migrate.
  EXPECT_FALSE(std::filesystem::exists(paths.support / "devices.json"));
  EXPECT_EQ(read_text(paths.legacy / "chat-state.json"), "legacy chats");
  // Once copied, nothing changes any more.
  write_text(paths.legacy / "chat-state.json", "changed later");
  ASSERT_TRUE(paths.migrate_legacy());
  EXPECT_EQ(read_text(paths.support / "chat-state.json"), "legacy chats");
}

TEST(SupportPaths, MigrationReportsWhatItCouldNotRead) {
  test_support::TempDir dir;
  const auto paths = SupportPaths::for_home(dir.path());
  // A folder in the file's place makes the read fail even for root, which a permission bit would
  // not.
  std::filesystem::create_directories(paths.legacy / "config.json");

  auto migrated = paths.migrate_legacy();
  ASSERT_FALSE(migrated);
  EXPECT_EQ(migrated.error().message(),
            "read legacy " + (paths.legacy / "config.json").string() + ": Is a directory (os error 21)");
}

TEST(PiPath, TakesTheFirstCandidateThatIsNotAFolder) {
  test_support::TempDir dir;
  const auto first = dir / "first";
  const auto second = dir / "second";
  const auto home = dir / "home";
  std::filesystem::create_directories(first / "pi");  // a folder named pi does not count
  write_text(second / "pi", "#!/bin/sh\n", 0755);
  write_text(home / ".bun" / "bin" / "pi", "", 0755);
  // A configured path is accepted without an execute bit, hence 0644 here.
  write_text(dir / "configured-pi", "", 0644);

  ScopedVariable home_variable("HOME", home.string());
  {
    // The two leading colons make empty PATH entries, which the search has to get past. It then
    // rejects first/pi, a folder, and reaches second/pi.
    ScopedVariable path("PATH", "::" + first.string() + ":" + second.string());
    EXPECT_EQ(paths::resolve_pi_path((dir / "configured-pi").string()), dir / "configured-pi");
    // A configured path that is a folder is ignored, and the search goes on as if nothing were
    // configured.
    EXPECT_EQ(paths::resolve_pi_path(first.string()), second / "pi");
    EXPECT_EQ(paths::resolve_pi_path(""), second / "pi");
  }
  {
    // PATH now offers only the folder named pi, so the search falls through to the places under
    // HOME.
    ScopedVariable path("PATH", first.string());
    EXPECT_EQ(paths::resolve_pi_path(""), home / ".bun" / "bin" / "pi");
  }
  {
    // With neither variable set the result depends on the machine: one of two fixed install
    // locations, or the bare name when neither holds a pi.
    ScopedVariable path("PATH", std::nullopt);
    ScopedVariable no_home("HOME", std::nullopt);
    const auto found = paths::resolve_pi_path("");
    EXPECT_TRUE(found == "pi" || found == "/opt/homebrew/bin/pi" || found == "/usr/local/bin/pi") << found;
  }
}

// Searching relative to the current folder would run whatever `pi` happens to sit where the service was
// started.
TEST(PiPath, NeverSearchesRelativeToTheCurrentFolder) {
  test_support::TempDir dir;
  // Each decoy sits where a relative lookup would land: bin/pi for the PATH entry "bin", pi for
  // "." or an empty entry, and the two dotted paths for a HOME that is empty or ".".
  for (const auto* candidate : {"bin/pi", ".local/bin/pi", ".bun/bin/pi", "pi"}) write_text(dir / candidate, "", 0755);
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  struct Case {
    std::optional<std::string> home;
    std::string path;
  };
  const Case cases[] = {
      {std::nullopt, ""},
      {std::nullopt, ":bin::."},
      {"", "bin"},
      {".", "."},
      {"home", ":"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ScopedVariable home("HOME", c.home);
    ScopedVariable path("PATH", c.path);
    const auto found = paths::resolve_pi_path("");
    EXPECT_TRUE(found == "pi" || found == "/opt/homebrew/bin/pi" || found == "/usr/local/bin/pi") << found;
  }
  // Later tests would otherwise inherit this test's folder. The checks in the loop are EXPECT and
  // not ASSERT, so a failed case still reaches this line.
  std::filesystem::current_path(previous);
}

}  // namespace
}  // namespace store
