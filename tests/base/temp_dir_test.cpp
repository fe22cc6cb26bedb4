// The test kit's temporary folders go on every end of a test process, including a death test's child,
// which ends without unwinding.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/base/scoped_variable.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedVariable;
using test_support::TempDir;

TEST(TempDirDeathTest, TheFolderOfAChildThatEndsWithoutUnwindingGoesWithItsParent) {
  // The child runs the test again from its start, so it makes folders of its own, as a fixture would.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const TempDir temp;
  const ScopedVariable tmpdir("TMPDIR", temp.path().string());
  EXPECT_EXIT(
      {
        const TempDir left;
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
  ASSERT_FALSE(fs::is_empty(temp.path())) << "the child made no folder under TMPDIR";
  test_support::remove_folders_left_by_children();
  EXPECT_TRUE(fs::is_empty(temp.path()));
}

}  // namespace
