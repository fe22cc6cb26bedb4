/*
 * Checks that a support folder has one holder at a time, through the lock file that
 * Ownership::acquire leaves in it. The cases take one folder twice, take one whose lock file
 * already exists, and try a path that cannot become a folder.
 */
#include "app/service/ownership.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/base/files.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace app::service {
namespace {

constexpr const char* kHeld = "coding service already owned: lock acquisition failed because the operation would block";

TEST(Ownership, OneHolderAtATimeUntilItsDescriptorCloses) {
  test_support::TempDir dir;
  const auto support = dir / "base" / "pelorin sh";
  {
    auto first = Ownership::acquire(support);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->owner(), ::geteuid());
    EXPECT_EQ(test_support::mode_of(support), 0700);
    EXPECT_EQ(test_support::mode_of(support / kLockFileName), 0600);
    // Both tries come from this one process, so the refusal must hold between two descriptors and
    // not only between two processes.
    const auto second = Ownership::acquire(support);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), kHeld);
  }
  // `first` is gone here but its file stays: the lock counts, not the file's presence.
  EXPECT_TRUE(std::filesystem::exists(support / kLockFileName));
  EXPECT_TRUE(Ownership::acquire(support));
}

TEST(Ownership, ReusesALeftLockFileAsItIs) {
  test_support::TempDir dir;
  test_support::write_text(dir / "pelorin sh" / kLockFileName, "left", 0640);
  ASSERT_TRUE(Ownership::acquire(dir / "pelorin sh"));
  EXPECT_EQ(test_support::mode_of(dir / "pelorin sh" / kLockFileName), 0640);
  EXPECT_EQ(test_support::read_text(dir / "pelorin sh" / kLockFileName), "left");
}

TEST(Ownership, AFolderThatCannotBeMadeFailsWithTheSystemText) {
  test_support::TempDir dir;
  test_support::write_text(dir / "file", "");
  const auto owned = Ownership::acquire(dir / "file" / "pelorin sh");
  ASSERT_FALSE(owned);
  EXPECT_EQ(owned.error(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace app::service
