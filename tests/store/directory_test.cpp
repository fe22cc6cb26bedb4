/*
 * Checks how a typed path becomes a folder listing: the text is trimmed, made absolute and
 * cleaned, and then the folders in it are returned sorted, with links to folders among them. Real
 * folders are built in a temp dir, and two scoped helpers change HOME and the current folder,
 * which belong to the whole process, for the length of a test. The last test covers the path
 * cleaning alone, with paths that need not exist.
 */
#include "store/directory.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/base/scoped_variable.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace store {
namespace {

using test_support::ScopedVariable;

// Runs the test body in another current folder and goes back afterwards.
class ScopedCurrentFolder {
 public:
  // The old folder is taken in the initializer list, before the switch in the body. Declare this
  // object after the TempDir it enters: locals are destroyed in reverse order, so the process
  // leaves the folder first.
  explicit ScopedCurrentFolder(const std::filesystem::path& folder) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~ScopedCurrentFolder() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

// Keeps the order of the listing, so comparing the result also checks the sorting.
std::vector<std::string> names(const directory::DirectoryListing& listing) {
  std::vector<std::string> result;
  for (const auto& entry : listing.directories) result.push_back(entry.name);
  return result;
}

TEST(DirectoryListing, ListsFoldersOnlyInByteOrderWithHiddenOnesFlagged) {
  test_support::TempDir dir;
  for (const char* name : {"beta", "Alpha", ".hidden", "alpha"}) std::filesystem::create_directory(dir / name);
  test_support::write_text(dir / "file.txt", "");
  // A link counts as what it points to: the one to a folder is listed under its own name, the one
  // to a file is left out.
  std::filesystem::create_directory_symlink(dir / "beta", dir / "link-to-beta");
  std::filesystem::create_symlink(dir / "file.txt", dir / "link-to-file");

  // Blanks and a newline around the path are trimmed, and "./beta/.." cancels out, which leaves
  // the temp dir itself.
  auto listing = directory::list_directories("  " + (dir / "." / "beta" / "..").string() + "\n");

  ASSERT_TRUE(listing) << listing.error().message();
  EXPECT_EQ(listing->path, dir.path().string());
  EXPECT_EQ(listing->parent, dir.path().parent_path().string());
  // Byte order puts "." (0x2E) before "A" (0x41) and "A" before "a" (0x61), so "Alpha" comes ahead
  // of "alpha".
  EXPECT_EQ(names(*listing), (std::vector<std::string>{".hidden", "Alpha", "alpha", "beta", "link-to-beta"}));
  EXPECT_EQ(listing->directories[0], (directory::DirectoryEntry{".hidden", (dir / ".hidden").string(), true}));
  EXPECT_FALSE(listing->directories[1].hidden);
}

TEST(DirectoryListing, TheRootHasNoParent) {
  auto listing = directory::list_directories("/");
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->path, "/");
  EXPECT_EQ(listing->parent, "");
  ASSERT_FALSE(listing->directories.empty());
  // Joining must not double the slash: a folder "x" in the root has the path "/x", not "//x".
  EXPECT_EQ(listing->directories.front().path, "/" + listing->directories.front().name);
}

TEST(DirectoryListing, StopsAfterAThousandFolders) {
  test_support::TempDir dir;
  // Starting at 10000 gives each name five digits, so byte order equals number order: d10000 to
  // d11199.
  for (int i = 0; i < 1200; ++i) std::filesystem::create_directory(dir / ("d" + std::to_string(10000 + i)));
  auto listing = directory::list_directories(dir.path().string());
  ASSERT_TRUE(listing);
  ASSERT_EQ(listing->directories.size(), 1000u);
  EXPECT_EQ(listing->directories.front().name, "d10000");
  // The limit must apply after sorting. A folder is read in no fixed order, so cutting at 1000
  // while reading could drop names from the middle.
  EXPECT_EQ(listing->directories.back().name, "d10999");
}

TEST(DirectoryListing, BlankMeansHomeAndATildeIsAnOrdinaryName) {
  test_support::TempDir dir;
  std::filesystem::create_directories(dir / "home" / "projects");
  std::filesystem::create_directories(dir / "cwd" / "~" / "inside");
  ScopedVariable home("HOME", (dir / "home").string());
  // With HOME and the current folder apart, the results show which of the two a text was resolved
  // against.
  ScopedCurrentFolder here(dir / "cwd");

  auto blank = directory::list_directories(" \t");
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->path, (dir / "home").string());
  EXPECT_EQ(names(*blank), std::vector<std::string>{"projects"});

  // No shell expansion takes place: "~" is a relative name and leads to the folder of that name in
  // the current one.
  auto tilde = directory::list_directories(" ~ ");
  ASSERT_TRUE(tilde);
  EXPECT_EQ(tilde->path, (dir / "cwd" / "~").string());
  EXPECT_EQ(names(*tilde), std::vector<std::string>{"inside"});
}

TEST(DirectoryListing, RefusesWhatItCannotList) {
  test_support::TempDir dir;
  test_support::write_text(dir / "file.txt", "");
  struct Case {
    std::string text;
    std::string message;
  };
  // A path below a regular file is reported as missing, while the file itself is reported as not
  // being a directory.
  const Case cases[] = {
      {(dir / "missing").string(), "directory does not exist"},
      {(dir / "file.txt").string(), "path is not a directory"},
      {(dir / "file.txt" / "below").string(), "directory does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto listing = directory::list_directories(c.text);
    ASSERT_FALSE(listing);
    EXPECT_TRUE(listing.error().is<StoreError::Directory>());
    EXPECT_EQ(listing.error().message(), c.message);
  }
  // With HOME gone a blank text has nothing to stand for, and the call reports that instead of
  // falling back to another folder.
  ScopedVariable no_home("HOME", std::nullopt);
  auto blank = directory::list_directories("");
  ASSERT_FALSE(blank);
  EXPECT_TRUE(blank.error().is<StoreError::Directory>());
  EXPECT_EQ(blank.error().message(), "home directory is unavailable");
}

TEST(DirectoryPath, IsMadeAbsoluteAndCleanedWithoutFollowingLinks) {
  test_support::TempDir dir;
  ScopedCurrentFolder here(dir.path());
  // Read back after the switch because the system may report the folder with links resolved, in
  // another spelling than the temp dir's.
  const std::string cwd = std::filesystem::current_path().string();
  struct Case {
    std::string text;
    std::string clean;
  };
  // The first path loses the doubled slash and the ".", and "x/.." cancels out. A ".." at the root
  // stays at the root, and relative texts start from the current folder.
  const Case cases[] = {
      {"/Users/a//proj/./x/..", "/Users/a/proj"},
      {"/../a", "/a"},
      {"//", "/"},
      {"proj/sub/", cwd + "/proj/sub"},
      {"..", std::filesystem::path(cwd).parent_path().string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(directory::absolute_clean(c.text), c.clean);
  }
}

}  // namespace
}  // namespace store
