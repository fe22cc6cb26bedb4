/*
 * Checks how the text a window reports as its document becomes a path or a URL, how paths are
 * tidied, and how the nearest folder marked by Git is found. The first two groups are tables of
 * text and expected result, with paths that need not exist on disk. The Git tests build real trees
 * in a temporary folder and mark them in different ways. The last two run the rules together
 * through enrich_window_candidate, which reads the raw strings of a window and fills in its
 * document, workspace and list of paths.
 */
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "mac/paths/paths.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace mac::paths {
namespace {

namespace fs = std::filesystem;
using core::window::PathEvidence;
using core::window::WindowCandidate;

TEST(DocumentValueTest, FileUrlsBecomePathsAndOtherTextStaysAsItIs) {
  struct Case {
    const char* text;
    std::optional<std::pair<std::string, std::string>> value;  // value, kind
  };
  const Case cases[] = {
      {"file:///Users/me/My%20Doc.txt", std::pair{"/Users/me/My Doc.txt", "document"}},
      {"file://localhost/tmp/x#frag", std::pair{"/tmp/x", "document"}},
      {"FILE:///a/b/../c?q=1", std::pair{"/a/c", "document"}},
      {"file:///a/b?q=1#f", std::pair{"/a/b", "document"}},
      {"file:///a+b%2Fc", std::pair{"/a+b/c", "document"}},
      {"file:///", std::pair{"/", "document"}},
      {"file:///caf%C3%A9", std::pair{"/café", "document"}},
      {"file:///a%2", std::nullopt},
      {"file:///a%zz", std::nullopt},
      {"file:///bad%FF", std::nullopt},
      {"file:///%C3", std::nullopt},
      // A file URL that names no path names no document: "." would be the service's own folder.
      {"file:/tmp/x", std::nullopt},
      {"file://host", std::nullopt},
      {"https://example.com/a/../b", std::pair{"https://example.com/a/../b", "url"}},
      {"mailto:x", std::pair{"mailto:x", "url"}},
      {"Untitled", std::pair{"Untitled", "url"}},
      {"1abc:rest", std::pair{"1abc:rest", "url"}},
      {":x", std::pair{":x", "url"}},
      {" \t/tmp/a/ \n", std::pair{"/tmp/a", "document"}},
      {"\u00a0/tmp//b/./c\u2003", std::pair{"/tmp/b/c", "document"}},
      {"", std::nullopt},
      {" \u3000 ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto normalized = normalize_document_value(c.text);
    // This has to stop the test on a mismatch, because the lines below read c.value without
    // checking it again.
    ASSERT_EQ(normalized.has_value(), c.value.has_value());
    if (!normalized) continue;
    EXPECT_EQ(normalized->first, c.value->first);
    EXPECT_EQ(normalized->second.text(), c.value->second);
  }
}

TEST(CleanPathTest, FollowsThePathRules) {
  // In "/a/../../b" the first ".." cancels a and the second has nothing left to remove at the
  // root, so /b remains. A trailing slash goes, except when the root is the whole path.
  const std::pair<const char*, const char*> cases[] = {
      {"/Users/a//b/./c/../d/", "/Users/a/b/d"},
      {"/../x", "/x"},
      {"/a/../../b", "/b"},
      {"/", "/"},
      {"//", "/"},
      {"", "."},
  };
  for (const auto& [path, cleaned] : cases) EXPECT_EQ(clean_path(path), cleaned) << path;
}

class GitRootTest : public testing::Test {
 protected:
  // The tree comes without any .git entry, so each test decides what marks it and where.
  fs::path tree(const std::string& name) {
    const auto root = dir_ / name;
    fs::create_directories(root / "src/deep");
    test_support::write_text(root / "src/deep/main.cpp", "int main() {}\n");
    return root;
  }
  test_support::TempDir dir_;
};

TEST_F(GitRootTest, AGitFolderOrFileMarksTheTreeAndALinkDoesNot) {
  const auto folder = tree("folder");
  fs::create_directory(folder / ".git");
  const auto worktree = tree("worktree");
  test_support::write_text(worktree / ".git", "gitdir: /elsewhere/.git/worktrees/w\n");
  const auto linked = tree("linked");
  fs::create_directory_symlink(folder / ".git", linked / ".git");

  EXPECT_EQ(nearest_git_root(folder / "src/deep/main.cpp"), folder);
  EXPECT_EQ(nearest_git_root(folder / "src/deep"), folder);
  // The search may start from a file that does not exist; its parent folders are still climbed.
  EXPECT_EQ(nearest_git_root(folder / "src/missing.txt"), folder);
  EXPECT_EQ(nearest_git_root(worktree / "src/deep/main.cpp"), worktree);
  // The temporary folder may itself lie inside some Git tree, so a root further out is accepted as
  // well as none. The message reads from_link only on failure, and then it holds a value.
  const auto from_link = nearest_git_root(linked / "src/deep/main.cpp");
  EXPECT_TRUE(!from_link || *from_link != linked) << *from_link;
}

// Climbing from src/deep meets src/.git before the outer .git, and the first one met ends the
// search.
TEST_F(GitRootTest, AnInnerTreeWinsOverAnOuterOne) {
  const auto outer = tree("outer");
  fs::create_directory(outer / ".git");
  fs::create_directory(outer / "src/.git");
  EXPECT_EQ(nearest_git_root(outer / "src/deep/main.cpp"), outer / "src");
}

TEST_F(GitRootTest, ADocumentInATreeGivesFourPathsAndTheWorkspace) {
  const auto repo = tree("repo");
  fs::create_directory(repo / ".git");
  WindowCandidate window;
  window.app_name = "  Code \n";
  window.app_bundle_path = " /opt/code ";
  window.executable_path = "/opt/code/bin/code";
  // The path is absolute, so the URL has three slashes and an empty host.
  window.document_url = "file://" + (repo / "src/deep/main.cpp").string();
  enrich_window_candidate(window);

  const PathEvidence workspace{repo.string(), core::window::PathKind::from("workspace"),
                               core::window::PathConfidence::from("exact"), "document Git root"};
  EXPECT_EQ(window.app_name, "Code");
  // The comparison covers order too: bundle, executable, document, workspace. Each entry also
  // names the source it came from.
  EXPECT_EQ(window.code_paths,
            (std::vector<PathEvidence>{
                {"/opt/code", core::window::PathKind::from("app_bundle"), core::window::PathConfidence::from("exact"),
                 "NSRunningApplication"},
                {"/opt/code/bin/code", core::window::PathKind::from("executable"),
                 core::window::PathConfidence::from("exact"), "NSRunningApplication"},
                {(repo / "src/deep/main.cpp").string(), core::window::PathKind::from("document"),
                 core::window::PathConfidence::from("exact"), "macOS Accessibility"},
                workspace,
            }));
  EXPECT_EQ(window.document, window.code_paths[2]);
  EXPECT_EQ(window.workspace, workspace);
  EXPECT_EQ(window.app_bundle_path, " /opt/code ");  // the plain fields stay as they were
}

TEST_F(GitRootTest, AUrlOrNoDocumentGivesNoWorkspace) {
  const auto repo = tree("repo");
  fs::create_directory(repo / ".git");
  WindowCandidate url_window;
  // The URL ends in the path of a real Git tree, so a missing workspace shows that the kind "url"
  // prevents the search, not that there was nothing to find.
  url_window.document_url = "https://example.com" + repo.string();
  enrich_window_candidate(url_window);
  ASSERT_TRUE(url_window.document);
  EXPECT_EQ(url_window.document->kind.text(), "url");
  EXPECT_FALSE(url_window.workspace);
  EXPECT_EQ(url_window.code_paths.size(), 1u);
  // An application name left empty is replaced by this placeholder.
  EXPECT_EQ(url_window.app_name, "Application");

  WindowCandidate bare;
  // With a single slash this is refused as a document, and the window has no other path to list.
  bare.document_url = "file:/tmp/x";
  enrich_window_candidate(bare);
  EXPECT_FALSE(bare.document);
  EXPECT_TRUE(bare.code_paths.empty());
}

}  // namespace
}  // namespace mac::paths
