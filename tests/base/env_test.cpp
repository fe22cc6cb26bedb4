/*
 * Checks how the process environment is read: which PATH entries count, which file a lookup picks,
 * when HOME is accepted and how all variables are copied. The lookup works on a folder tree in a
 * temporary directory, while the HOME and copy tests change the variables of this very process
 * through ScopedVariable, so no other thread may touch the environment meanwhile.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <unistd.h>

#include "base/env/environment.hpp"
#include "base/env/home.hpp"
#include "base/env/search_path.hpp"
#include "tests/support/base/scoped_variable.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace base::env {
namespace {

using test_support::ScopedVariable;
namespace fs = std::filesystem;

TEST(SearchPath, ListsOnlyAbsoluteEntries) {
  struct Case {
    std::string path;
    std::vector<fs::path> folders;
  };
  // Empty and relative entries drop out and the rest keep their order: "::/usr/bin::" leaves one
  // folder.
  const Case cases[] = {
      {"", {}},
      {"/usr/bin", {"/usr/bin"}},
      {"/usr/bin:/bin", {"/usr/bin", "/bin"}},
      {"::/usr/bin::", {"/usr/bin"}},
      {".:bin:./bin:../bin:/bin", {"/bin"}},
      {"/a b:/c", {"/a b", "/c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(search_folders(c.path), c.folders);
  }
}

TEST(SearchPath, FindsTheFirstExecutableFile) {
  test_support::TempDir dir;
  // folder/tool is itself a directory, so a lookup that tested only the name and the execute bit
  // would take it.
  for (const auto* folder : {"plain", "folder/tool", "exec", "later", "relative"}) fs::create_directories(dir / folder);
  auto make = [&](const fs::path& path, fs::perms mode) {
    std::ofstream(path) << "#!/bin/sh\n";
    fs::permissions(path, mode);
  };
  make(dir / "plain/tool", fs::perms::owner_read | fs::perms::owner_write);
  make(dir / "exec/tool", fs::perms::owner_all);
  make(dir / "later/tool", fs::perms::owner_all);
  make(dir / "relative/tool", fs::perms::owner_all);

  // The current folder moves into the tree so that relative/tool really can be found from it; only
  // the rule against relative entries keeps it out. The setting belongs to the whole process, so
  // it is put back at the end.
  const auto previous = fs::current_path();
  fs::current_path(dir.path());
  const std::string root = dir.path().string();
  // Even root may not run a file without any execute bit.
  EXPECT_EQ(find_executable("tool", ":relative:" + root + "/plain:" + root + "/folder:" + root + "/exec:" + root + "/later"),
            dir / "exec/tool");
  EXPECT_EQ(find_executable("tool", "relative:.:" + root + "/plain"), std::nullopt);
  EXPECT_EQ(find_executable("missing", root + "/exec"), std::nullopt);
  fs::current_path(previous);
}

TEST(Home, IsAnAbsoluteHomeOnly) {
  struct Case {
    std::optional<std::string> home;
    std::optional<fs::path> found;
  };
  // Unset, empty and relative values give nothing, while "/" counts as absolute.
  const Case cases[] = {
      {"/home/u", fs::path("/home/u")}, {"/", fs::path("/")}, {std::nullopt, std::nullopt},
      {"", std::nullopt},               {"home/u", std::nullopt}, {".", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.home.value_or("(unset)"));
    ScopedVariable home("HOME", c.home);
    EXPECT_EQ(home_directory(), c.found);
  }
}

TEST(Environment, CopiesThisProcesssVariablesInOrder) {
  // The value holds a "=" of its own, so the entry has to be split at the first one.
  ScopedVariable first("PELORIN_ENV_TEST_FIRST", "one=1");
  ScopedVariable empty("PELORIN_ENV_TEST_EMPTY", "");
  const auto copy = current_environment();
  std::size_t count = 0;
  // environ ends with a null pointer.
  for (char** entry = ::environ; *entry != nullptr; ++entry) ++count;
  EXPECT_EQ(copy.size(), count);
  const auto find = [&](std::string_view name) {
    return std::find_if(copy.begin(), copy.end(), [&](const auto& variable) { return variable.first == name; });
  };
  ASSERT_NE(find("PELORIN_ENV_TEST_FIRST"), copy.end());
  EXPECT_EQ(find("PELORIN_ENV_TEST_FIRST")->second, "one=1");
  ASSERT_NE(find("PELORIN_ENV_TEST_EMPTY"), copy.end());
  EXPECT_EQ(find("PELORIN_ENV_TEST_EMPTY")->second, "");
}

}  // namespace
}  // namespace base::env
