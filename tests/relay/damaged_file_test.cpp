/*
 * Checks that a damaged file is copied beside itself before anything replaces it. The test writes
 * a state file, asks for a copy, and repeats this with the same and then with different bytes, so
 * its steps build on each other and their order matters. A second test covers a source that does
 * not exist.
 */
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "relay/damaged_file.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// the next call reads it.
void write(const std::filesystem::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace

TEST(DamagedFile, KeepsEachDistinctDamagedVersionOnce) {
  test_support::TempDir dir;
  const auto file = dir / "state.json";

  write(file, "{\"pages\":{\"a\":{}}}");
  const auto first = relay::keep_damaged_copy(file);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(*first, dir / "state.json.damaged");
  EXPECT_EQ(read(*first), "{\"pages\":{\"a\":{}}}");
  EXPECT_EQ(read(file), "{\"pages\":{\"a\":{}}}");  // the original is left for its owner
  struct stat info {};
  ASSERT_EQ(::stat(first->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Unchanged bytes lead back to the existing copy, so repeated starts do not pile up files.
  const auto again = relay::keep_damaged_copy(file);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *first);

  write(file, "{\"pages\":{\"b\":{}}}");
  const auto second = relay::keep_damaged_copy(file);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, dir / "state.json.damaged.2");
  EXPECT_EQ(read(*first), "{\"pages\":{\"a\":{}}}");
  EXPECT_EQ(read(*second), "{\"pages\":{\"b\":{}}}");
}

TEST(DamagedFile, ReportsAFileThatCannotBeRead) {
  test_support::TempDir dir;
  const auto copy = relay::keep_damaged_copy(dir / "missing.json");
  ASSERT_FALSE(copy.has_value());
  EXPECT_NE(copy.error().find("No such file or directory (os error 2)"), std::string::npos) << copy.error();
}
