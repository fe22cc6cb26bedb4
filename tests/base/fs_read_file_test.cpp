/*
 * Checks that read_file gives back a file's bytes whole, empty or large, and that a failure
 * carries the system's own error.
 */
#include "base/fs/read_file.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/os_error.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace base::fs {
namespace {

TEST(ReadFile, ReadsEveryByte) {
  test_support::TempDir dir;
  // Past one read's buffer, with NUL bytes inside.
  std::string content(200'000, 'x');
  // A NUL near the start would cut the text if it were handled as a C string, and the closing
  // newline would show any trimming.
  content[10] = '\0';
  content.back() = '\n';
  for (const std::string& text : {std::string(), content}) {
    SCOPED_TRACE(text.size());
    // The stream is a temporary, closed and flushed at the end of this statement, before the read.
    std::ofstream(dir / "file", std::ios::binary | std::ios::trunc) << text;
    auto read = read_file(dir / "file");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, text);
  }
}

TEST(ReadFile, FailsWithTheSystemsError) {
  test_support::TempDir dir;
  std::ofstream(dir / "plain") << "x";
  struct Case {
    std::filesystem::path path;
    std::string text;
  };
  // The third path treats a regular file as a folder.
  const Case cases[] = {
      {dir / "missing", "No such file or directory (os error 2)"},
      {dir.path(), "Is a directory (os error 21)"},
      {dir / "plain" / "below", "Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto read = read_file(c.path);
    ASSERT_FALSE(read);
    EXPECT_EQ(base::os_error_text(read.error()), c.text);
  }
}

}  // namespace
}  // namespace base::fs
