/*
 * Derives broken variants of a document by truncation and single-byte replacement, then feeds them
 * to a reader that has first accepted the intact text.
 */
#include "tests/support/core/damaged_text.hpp"

#include <gtest/gtest.h>

namespace test_support {

// A document of n bytes gives n cuts, the empty one included, and 16n replacements, so 2 bytes
// give 34 copies. A replacement equal to the byte it replaces leaves the copy intact.
std::vector<std::string> damaged_copies(std::string_view document) {
  static constexpr char kReplacements[] = {'\0', '"', '\\', '[', ']', '{', '}', ',', ':',
                                           '-',  '1', '.',  'e', 'n', '\xff', ' '};
  std::vector<std::string> copies;
  for (std::size_t cut = 0; cut < document.size(); ++cut) copies.emplace_back(document.substr(0, cut));
  for (std::size_t at = 0; at < document.size(); ++at) {
    for (char replacement : kReplacements) {
      std::string damaged(document);
      damaged[at] = replacement;
      copies.push_back(std::move(damaged));
    }
  }
  return copies;
}

void expect_readers_survive_damage(const std::vector<DamageSample>& samples) {
  for (const DamageSample& sample : samples) {
    SCOPED_TRACE(sample.what);
    // A failed ASSERT returns from the whole function, so later samples are then not tried.
    ASSERT_TRUE(sample.read(sample.document));
    for (const std::string& damaged : damaged_copies(sample.document)) {
      EXPECT_NO_THROW((void)sample.read(damaged)) << damaged;
    }
  }
}

}  // namespace test_support
