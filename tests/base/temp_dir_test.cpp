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

// A fixture's folder: the threadsafe style's child makes it before the test body chooses that style.
class TempDirDeathTest : public ::testing::Test {
 protected:
  const TempDir fixture_folder;
};

TEST_F(TempDirDeathTest, TheFoldersOfAChildThatEndsWithoutUnwindingGoWithItsParent) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const TempDir temp;
  const ScopedVariable tmpdir("TMPDIR", temp.path().string());
  EXPECT_EXIT(
      {
        const TempDir left;
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
  // The child's fixture folder and its own temp, which holds the one its death statement made.
  std::size_t made = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(temp.path())) ++made;
  ASSERT_EQ(made, 2u) << "the child made its folders elsewhere than under TMPDIR";
  test_support::remove_folders_left_by_children();
  EXPECT_TRUE(fs::is_empty(temp.path()));
}

}  // namespace
