/*
 * Checks how a path text becomes a place inside a working directory, and which texts are refused.
 * normalize_path and document_path turn a text into a path relative to the root, SafeRoot::resolve
 * joins such a path to the root without passing through linked folders, and regular_file looks at
 * the file found there. The fixture builds a real tree on disk, because links, missing folders and
 * canonical paths decide several of the results. Refusals are compared by their exact message.
 */
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "pi/documents/errors.hpp"
#include "pi/documents/file.hpp"
#include "pi/documents/path.hpp"
#include "pi/documents/safe_root.hpp"
#include "tests/pi/documents_fixture.hpp"
#include "tests/support/base/scoped_variable.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using pi::documents::SafeRoot;
using pi::documents::document_path;
using pi::documents::normalize_path;

// Normalization, SafeRoot::resolve and regular_file refuse with this same text. It is compared
// whole, so a new wording in the service has to be repeated here.
constexpr const char* kOutside = "document path must stay inside this chat's working directory";

class DocumentPaths : public ::testing::Test {
 protected:
  // `app2` begins with the name of the root `app`, which catches a comparison by plain text
  // prefix. The root is stored in canonical form because the expected values are built from it and
  // the temporary folder may itself lie behind a link.
  DocumentPaths() {
    fs::create_directories(temp / "app" / "notes");
    fs::create_directories(temp / "app2");
    fs::create_directories(temp / "other");
    fs::create_directory_symlink(temp / "app", temp / "linked");
    root = fs::canonical(temp / "app");
  }

  void put(const fs::path& relative, const std::string& content = "x") {
    fs::create_directories((root / relative).parent_path());
    std::ofstream(root / relative) << content;
  }

  // The normalized text, or the message of the refusal.
  std::string normalized(const std::string& text, bool allow_root = false) const {
    // The kind is checked with EXPECT, which does not stop the test, so the message still reaches
    // the caller's comparison. The prefix keeps a refusal from being mistaken for a path.
    auto relative = normalize_path(root, text, allow_root);
    if (relative) return *relative;
    EXPECT_EQ(relative.error().kind, pi::error::Kind::conflict) << text;
    return "refused: " + relative.error().message;
  }

  // Gives the size in decimal or the bare error message, so that one table can hold both outcomes.
  std::string regular(const std::string& relative) const {
    auto size = pi::documents::regular_file(root, root / relative, relative);
    if (size) return std::to_string(*size);
    EXPECT_EQ(size.error().kind, pi::error::Kind::conflict) << relative;
    return size.error().message;
  }

  test_support::TempDir temp;
  fs::path root;
};

TEST_F(DocumentPaths, NormalizesTextsIntoTheRootAndRefusesTheRest) {
  // With HOME at the temporary folder, `~/app/tasks.md` falls inside the root and
  // `~/other/tasks.md` beside it.
  const test_support::ScopedVariable home("HOME", temp.path().string());
  const std::string r = root.string();
  const std::string outside = std::string("refused: ") + kOutside;
  struct Case {
    std::string text;
    bool allow_root;
    std::string expected;
  };
  // `..` is folded in the text alone: `notes//x/../plan.md` works although `notes/x` was never
  // made. Absolute texts lose the root, and folders that do not exist yet are accepted. A text
  // that folds to the root itself, such as `a/..`, gives `.` when allow_root is set and is refused
  // otherwise.
  const Case cases[] = {
      {"notes/plan.md", false, "notes/plan.md"},
      {"./notes/plan.md", false, "notes/plan.md"},
      {"notes//x/../plan.md", false, "notes/plan.md"},
      {"notes/plan.md/", false, "notes/plan.md"},
      {r + "/notes/plan.md", false, "notes/plan.md"},
      {r + "//notes/./plan.md", false, "notes/plan.md"},
      {r + "/new/dir/file.md", false, "new/dir/file.md"},
      // The parent folder is resolved before the comparison, so a root reached through a link matches.
      {(temp / "linked" / "a.md").string(), false, "a.md"},
      {"~/app/tasks.md", false, "tasks.md"},
      {"~", false, "~"},
      {"docs/..notes.md", false, "docs/..notes.md"},
      {".", true, "."},
      {"", true, "."},
      {"a/..", true, "."},
      {r, true, "."},
      {"../secret.md", false, outside},
      {"notes/../../x.md", false, outside},
      {"/etc/passwd", false, outside},
      {"..notes.md", false, outside},
      {r + "2/x.md", false, outside},
      {r + "/../other/x.md", false, outside},
      {"~/other/tasks.md", false, outside},
      {".", false, outside},
      {"", false, outside},
      {"a/..", false, outside},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(normalized(c.text, c.allow_root), c.expected);
  }
}

TEST_F(DocumentPaths, NamesThatAreNotUtf8AreReplaced) {
  // The byte 0xFF cannot occur in UTF-8 and becomes U+FFFD, the bytes EF BF BD. The literals are
  // split because the `a` that follows is a hex digit and would be read as part of the escape.
  EXPECT_EQ(normalized("notes/pl\xff" "an.md"), "notes/pl\xEF\xBF\xBD" "an.md");
}

TEST_F(DocumentPaths, DocumentPathsNeedAMarkdownExtensionUnlessTheyAreFolders) {
  EXPECT_EQ(document_path(root, "Plan.MARKDOWN", false).value(), "Plan.MARKDOWN");
  EXPECT_EQ(document_path(root, "notes/plan.md", false).value(), "notes/plan.md");
  EXPECT_EQ(documents_test::failure_of(document_path(root, "plan.txt", false)), "choose a .md or .markdown file");
  // `notes` exists as a folder, yet is refused here: the last argument, not the disk, says whether
  // a folder is acceptable.
  EXPECT_EQ(documents_test::failure_of(document_path(root, "notes", false)), "choose a .md or .markdown file");
  EXPECT_EQ(document_path(root, "notes", true).value(), "notes");
  EXPECT_EQ(document_path(root, ".", true).value(), ".");
  EXPECT_EQ(documents_test::failure_of(document_path(root, "../x.md", false)), kOutside);
}

TEST(DocumentExtension, IsTheLastDotOfTheLastComponentLowercased) {
  // A dot that starts the name, as in `.bashrc`, begins no extension, and a dot in a folder's name
  // does not count. A final dot gives `.` rather than an empty text.
  const std::pair<const char*, const char*> cases[] = {
      {"Plan.MD", ".md"}, {"a.tar.GZ", ".gz"},   {"name.", "."},       {"README", ""},
      {".bashrc", ""},    {"dir.d/README", ""}, {"docs/x.Markdown", ".markdown"},
  };
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(pi::documents::extension(path), expected);
  }
}

TEST_F(DocumentPaths, OpensTheRealPathOfAFolderOnly) {
  put("file.md");
  EXPECT_EQ(SafeRoot::open((temp / "linked").string())->path(), root);
  EXPECT_EQ(SafeRoot::open((temp / "linked" / ".." / "app").string())->path(), root);

  struct Case {
    fs::path path;
    std::string message;
  };
  // An existing file gets the service's own message, while a path that cannot be reached keeps the
  // system's text.
  const Case cases[] = {
      {root / "file.md", "chat working directory is unavailable"},
      {temp / "removed", "No such file or directory (os error 2)"},
      {root / "file.md" / "below", "Not a directory (os error 20)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto opened = SafeRoot::open(c.path.string());
    // Has to stop the test here, since calling error() on a result that holds a value is
    // undefined.
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().message, c.message);
    EXPECT_EQ(opened.error().kind, pi::error::Kind::conflict);
  }
}

TEST_F(DocumentPaths, ResolvesBelowTheRootWithoutPassingThroughALink) {
  put("notes/plan.md");
  // `docs` leads to a folder inside the root, so its refusal below shows that a linked folder is
  // rejected wherever it points.
  fs::create_directory_symlink(root / "notes", root / "docs");
  fs::create_symlink(root / "notes" / "plan.md", root / "link.md");
  const SafeRoot safe = SafeRoot::open(root.string()).value();

  EXPECT_EQ(safe.resolve("notes/plan.md").value(), root / "notes" / "plan.md");
  EXPECT_EQ(safe.resolve("./notes/plan.md").value(), root / "notes" / "plan.md");
  EXPECT_EQ(safe.resolve("new/dir/file.md").value(), root / "new" / "dir" / "file.md");
  // A link as the last component is allowed, and the answer is the link's own path, not its
  // target's.
  EXPECT_EQ(safe.resolve("link.md").value(), root / "link.md");
  EXPECT_EQ(safe.resolve(".").value(), root);
  // `notes/../x.md` would stay inside the root but is refused all the same: resolve does not fold
  // `..` as normalize_path does, so texts need normalizing first.
  for (const char* refused : {"docs/plan.md", "docs/deeper/x.md", "../x.md", "notes/../x.md", "/etc/passwd"}) {
    SCOPED_TRACE(refused);
    auto resolved = safe.resolve(refused);
    ASSERT_FALSE(resolved.has_value());
    EXPECT_EQ(resolved.error().message, kOutside);
  }
}

TEST_F(DocumentPaths, RegularFilesFollowLinksOnlyToRegularFilesInsideTheRoot) {
  // Five bytes, so the answer `5` for `inside.md` is the size of the target and not that of the
  // link.
  put("notes/plan.md", "12345");
  std::ofstream(temp / "other" / "secret.md") << "secret";
  fs::create_symlink(root / "notes" / "plan.md", root / "inside.md");
  fs::create_symlink(temp / "other" / "secret.md", root / "outside.md");
  fs::create_symlink(root / "gone.md", root / "dangling.md");
  fs::create_directory_symlink(root / "notes", root / "folder-link.md");
  put("file.md");

  struct Case {
    std::string relative;
    std::string expected;
  };
  // Links are followed before judging: a target outside the root, a missing target and a folder
  // each get their own refusal. A missing file is named by the relative path passed in.
  const Case cases[] = {
      {"notes/plan.md", "5"},
      {"inside.md", "5"},
      {"outside.md", kOutside},
      {"dangling.md", "dangling.md no longer exists on disk"},
      {"notes/missing.md", "notes/missing.md no longer exists on disk"},
      {"notes", "document must be a regular file"},
      {"folder-link.md", "document must be a regular file"},
      {"file.md/below.md", "Not a directory (os error 20)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    EXPECT_EQ(regular(c.relative), c.expected);
  }
}

TEST(DocumentIoError, NamesTheRelativePathOfAMissingFile) {
  const auto missing = std::make_error_code(std::errc::no_such_file_or_directory);
  EXPECT_EQ(pi::documents::io_error(missing, "notes/plan.md").message, "notes/plan.md no longer exists on disk");
  // Both `.` and the empty path stand for the root, which has no name of its own to show.
  EXPECT_EQ(pi::documents::io_error(missing, ".").message, "the working directory no longer exists on disk");
  EXPECT_EQ(pi::documents::io_error(missing, "").message, "the working directory no longer exists on disk");
  const auto other = pi::documents::io_error(std::make_error_code(std::errc::permission_denied), "a.md");
  EXPECT_EQ(other.message, "Permission denied (os error 13)");
  EXPECT_EQ(other.kind, pi::error::Kind::conflict);
}

}  // namespace
