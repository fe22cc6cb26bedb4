/*
 * Checks how the machine name is made from what a hostname program prints, using small programs
 * with fixed output, and when it falls back to "This Mac".
 */
#include "store/machine_name.hpp"

#include <gtest/gtest.h>

#include "tests/support/base/fake_tool.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace store {
namespace {

TEST(MachineName, IsWhatHostnamePrintsWithoutLocal) {
  struct Case {
    std::string printed;
    std::string name;
  };
  // Space is trimmed, then an exact, lower-case ".local" is cut off, then space is trimmed again:
  // "Studio .local" becomes "Studio". If nothing is left, the fallback applies. A lone byte E9 is
  // not valid UTF-8 and becomes U+FFFD.
  const Case cases[] = {
      {"Studio.local\n", "Studio"},
      {"  Studio Mac.local \n", "Studio Mac"},
      {"Studio.LOCAL\n", "Studio.LOCAL"},
      {"Studio . local\n", "Studio . local"},
      {"Studio .local\n", "Studio"},
      {".local\n", "This Mac"},
      {"\n", "This Mac"},
      {"", "This Mac"},
      {"caf\xe9\n", "caf\xEF\xBF\xBD"},
  };
  test_support::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printed);
    const auto tool = test_support::write_printing_tool(dir / "hostname", c.printed);
    EXPECT_EQ(local_machine_name({.hostname = tool}), c.name);
  }
}

TEST(MachineName, FallsBackWhenHostnameCannotRun) {
  test_support::TempDir dir;
  EXPECT_EQ(local_machine_name({.hostname = dir / "no-such-tool"}), "This Mac");
}

TEST(MachineName, AsksTheRealHostname) {
  EXPECT_FALSE(local_machine_name().empty());
}

}  // namespace
}  // namespace store
