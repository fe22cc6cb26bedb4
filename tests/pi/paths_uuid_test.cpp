/*
 * Checks that new_uuid gives distinct, lowercase version 4 texts and ends the process without
 * entropy.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/text/uuid.hpp"
#include "pi/paths.hpp"
#include "tests/support/base/broken_entropy.hpp"

namespace {

TEST(NewUuid, IsARandomVersionFourText) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string uuid = pi::paths::new_uuid();
    ASSERT_EQ(uuid.size(), 36u) << uuid;
    // Index 14 holds the version; index 19 holds the variant, whose leading bits 10 allow 8, 9, a
    // or b.
    EXPECT_EQ(uuid[14], '4') << uuid;
    EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos) << uuid;
    EXPECT_EQ(base::text::write_uuid(*base::text::parse_uuid(uuid)), uuid) << "not lowercase hyphenated: " << uuid;
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(NewUuidDeathTest, EndsTheProcessWhenEntropyFails) {
  // The statement runs in a child process, so the broken entropy stays out of other tests.
  EXPECT_DEATH(
      {
        test_support::break_entropy();
        pi::paths::new_uuid();
      },
      "could not retrieve random bytes for uuid: Input/output error");
}

}  // namespace
