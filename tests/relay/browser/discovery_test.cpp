// Finding a browser on temp trees, the version and product readings, and the DevTools endpoint a
// browser publishes in its profile.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/process/run.hpp"
#include "relay/browser/discovery.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using relay::browser::SearchEnvironment;

// Each test works in a temp tree of its own, and the search learns of it through the
// SearchEnvironment it is handed. Files pile up within a test, so an expectation depends on the
// steps before it.
class BrowserSearch : public ::testing::Test {
 protected:
  // An executable file at `relative` under the temp folder.
  fs::path program(const fs::path& relative) {
    const auto path = temp / relative;
    test_support::write_text(path, "#!/bin/sh\n", 0755);
    return path;
  }
  fs::path bundle(const std::string& app) { return program("home/Applications/" + app + ".app/Contents/MacOS/" + app); }
  // Calling it again for the same build gives the same path, so it also serves to name an expected
  // result.
  fs::path testing_build(const std::string& build, const std::string& subfolder) {
    return program("home/Library/Caches/ms-playwright/" + build + "/" + subfolder +
                   "/Google Chrome for Testing.app/Contents/MacOS/Google Chrome for Testing");
  }
  // PATH lists bin before more, which the checks on folder order rely on.
  SearchEnvironment environment(std::optional<std::string> browser_path = std::nullopt) const {
    return {std::move(browser_path), temp / "home", (temp / "bin").string() + ":" + (temp / "more").string()};
  }

  test_support::TempDir temp;
};

// Candidates are added roughly from the lowest rank to the highest and none is removed, so each
// new winner has beaten those already there. Moving a step up or down changes what the later
// expectations prove.
TEST_F(BrowserSearch, EachPlaceIsTriedInItsOrderAndTheFirstRegularFileWins) {
  // Neither the home folder nor the two PATH folders exist yet, so absent folders must count as
  // empty.
  EXPECT_EQ(relay::browser::find_browser(environment()), std::nullopt);

  const auto brave_on_path = program("more/brave-browser");
  EXPECT_EQ(relay::browser::find_browser(environment()), brave_on_path);
  const auto chromium_on_path = program("more/chromium");
  EXPECT_EQ(relay::browser::find_browser(environment()), chromium_on_path) << "chromium comes first of the names";
  // This file lies in the first PATH folder yet loses to more/chromium: the order of names
  // outweighs the order of folders.
  program("bin/google-chrome");
  EXPECT_EQ(relay::browser::find_browser(environment()), chromium_on_path) << "a name before in the list wins";
  const auto earlier_folder = program("bin/chromium");
  EXPECT_EQ(relay::browser::find_browser(environment()), earlier_folder) << "an earlier PATH folder wins";

  const auto brave = bundle("Brave Browser");
  // Brave has the weaker name on PATH, but its bundle still beats bin/chromium.
  EXPECT_EQ(relay::browser::find_browser(environment()), brave) << "every bundle goes before PATH";
  const auto edge = bundle("Microsoft Edge");
  EXPECT_EQ(relay::browser::find_browser(environment()), edge);
  const auto chromium = bundle("Chromium");
  EXPECT_EQ(relay::browser::find_browser(environment()), chromium);

  // Only chromium-<number> folders are builds; the newest build wins, and within one build the arm64
  // subfolder.
  program("home/Library/Caches/ms-playwright/chromium_headless_shell-1300/chrome-mac/"
          "Google Chrome for Testing.app/Contents/MacOS/Google Chrome for Testing");
  // Build 1300 is higher than the builds added below, so it would win if its folder name counted.
  EXPECT_EQ(relay::browser::find_browser(environment()), chromium);
  testing_build("chromium-1180", "chrome-mac-arm64");
  testing_build("chromium-1187", "chrome-mac-x64");
  // The build number is compared before the subfolder: 1187 for x64 beats 1180 for arm64.
  EXPECT_EQ(relay::browser::find_browser(environment()), testing_build("chromium-1187", "chrome-mac-x64"));
  const auto arm = testing_build("chromium-1187", "chrome-mac-arm64");
  EXPECT_EQ(relay::browser::find_browser(environment()), arm);

  const auto chrome = bundle("Google Chrome");
  EXPECT_EQ(relay::browser::find_browser(environment()), chrome);
  auto without_home = environment();
  without_home.home.reset();
  // Bundles and cached builds all lie under home here, so the search falls back to PATH and its
  // first chromium.
  EXPECT_EQ(relay::browser::find_browser(without_home), earlier_folder) << "without HOME only system places count";

  // PELORIN_BROWSER_PATH goes first, when it names a regular file.
  const auto chosen = program("chosen/browser");
  EXPECT_EQ(relay::browser::find_browser(environment(chosen.string())), chosen);
  fs::create_directories(temp / "folder");
  // A folder or a missing path is passed over without an error, and the usual order applies.
  EXPECT_EQ(relay::browser::find_browser(environment((temp / "folder").string())), chrome);
  EXPECT_EQ(relay::browser::find_browser(environment((temp / "missing").string())), chrome);
  fs::create_symlink(chosen, temp / "link");
  // A link to a regular file counts, and the result is the link's own path, not its target.
  EXPECT_EQ(relay::browser::find_browser(environment((temp / "link").string())), temp / "link");
}

TEST_F(BrowserSearch, PlaywrightBuildsAreTheFoldersNamedChromiumAndANumber) {
  // The number must fill the rest of the name and fit 32 bits: 4294967296 is one too many, 12a has
  // a letter left over, while a leading plus is accepted.
  for (const auto* name : {"chromium-1187", "chromium-+12", "chromium_headless_shell-1187", "chromium-tip-of-tree-1300",
                           "chromium-", "chromium-4294967296", "chromium-12a", "firefox-1"})
    fs::create_directories(temp / "cache" / name);
  auto builds = relay::browser::playwright_builds(temp / "cache");
  // Folders are listed in no fixed order; sorting the pairs puts build 12 before 1187.
  std::ranges::sort(builds);
  const std::vector<std::pair<std::uint32_t, fs::path>> expected = {{12, temp / "cache/chromium-+12"},
                                                                    {1187, temp / "cache/chromium-1187"}};
  EXPECT_EQ(builds, expected);
  EXPECT_TRUE(relay::browser::playwright_builds(temp / "no such cache").empty());
}

TEST(BrowserVersion, TheFirstNumberDecidesAndCountsFromOneHundred) {
  struct Case {
    const char* output;
    std::optional<std::uint32_t> major;
  };
  // Only the first number is looked at: "version 5 Chrome 131" gives nothing because 5 is below
  // 100, and the 131 after it is not tried. A number past 32 bits gives nothing either.
  const Case cases[] = {
      {"Google Chrome 131.0.6778.85", 131},
      {"Chromium 135.0.7049.0", 135},
      {"Brave Browser 131.1.73.91\n", 131},
      {"Chromium 99.0.1", std::nullopt},
      {"version 5 Chrome 131", std::nullopt},
      {"Chromium +140.1", 140},
      {"no number here", std::nullopt},
      {"", std::nullopt},
      {"Chrome 4294967296.0", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(relay::browser::major_version(c.output), c.major);
  }
}

// Debian's Chromium, which scripts/setup installs.
TEST(BrowserVersion, DebiansChromiumReportsItsMajorVersion) {
  base::process::Command command;
  command.program = "/usr/bin/chromium";
  command.arguments = {"--version"};
  command.environment = {{"PATH", "/usr/bin:/bin"}};
  const auto ran = base::process::run(command);
  ASSERT_TRUE(ran.has_value()) << "Debian's chromium package is missing; scripts/setup installs it";
  // The expected major version is that of the installed package, so it has to change when the
  // package moves to another one.
  EXPECT_EQ(relay::browser::major_version(ran->out), 156u) << ran->out;
}

TEST(BrowserVersion, TheProductNameHidesHeadless) {
  using nlohmann::json;
  EXPECT_EQ(relay::browser::product_name(json{{"product", "HeadlessChrome/131.0.6778.85"}}), "Chrome/131.0.6778.85");
  EXPECT_EQ(relay::browser::product_name(json{{"product", "Chrome/156.0.8078.159"}}), "Chrome/156.0.8078.159");
  // A product that is missing or not a string, or an answer that is no object at all, gives the
  // bare name instead of an exception.
  EXPECT_EQ(relay::browser::product_name(json::object()), "Chrome");
  EXPECT_EQ(relay::browser::product_name(json{{"product", 131}}), "Chrome");
  EXPECT_EQ(relay::browser::product_name(nullptr), "Chrome");
}

}  // namespace
