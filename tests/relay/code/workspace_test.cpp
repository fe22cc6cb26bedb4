/*
 * Builds a real directory tree with a symbolic link and checks how a launch folder is resolved and
 * then tested against a principal's allowed roots. Path comparison is checked on plain strings.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "relay/code/workspace.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace {

using relay::code::canonical;
using relay::code::Principal;

TEST(CodeWorkspace, LaunchFoldersMustResolveInsideARootByWholeComponents) {
  test_support::TempDir temp;
  const auto base = std::filesystem::canonical(temp.path());
  std::filesystem::create_directories(base / "work" / "app");
  std::filesystem::create_directories(base / "workshop");
  test_support::write_text(base / "work" / "notes.txt", "x");
  std::filesystem::create_symlink(base / "work", base / "link");

  // The root is given through the link but kept as its target. Folders are resolved as well, so
  // both sides of the comparison are real paths.
  auto roots = relay::code::canonical_roots({(base / "link").string()});
  ASSERT_TRUE(roots);
  EXPECT_EQ(roots->at(0), (base / "work").string());
  Principal principal;
  principal.actions = {"*"};
  principal.allowed_roots = *roots;

  struct Case {
    std::filesystem::path folder;
    std::string answer;
  };
  // "workshop" begins with the text of the root "work" but is a different component, so it is
  // refused. The path through the link and ".." resolves to work/app and is accepted.
  const Case cases[] = {
      {base / "work", (base / "work").string()},
      {base / "work" / "app", (base / "work" / "app").string()},
      {base / "link" / "app" / ".." / "app", (base / "work" / "app").string()},
      {base / "workshop", "scope_denied: initial launch directory"},
      {base / "work" / "notes.txt", "workspace_unavailable: not a directory"},
      {base / "work" / "missing", "workspace_unavailable: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    auto answer = canonical(principal, c.folder.string());
    // One string column serves both outcomes: the resolved path, or the error's message.
    EXPECT_EQ(answer ? *answer : answer.error().message, c.answer);
  }
  // Having every action does not help here: without a root, no folder is allowed.
  Principal rootless;
  rootless.actions = {"*"};
  EXPECT_EQ(canonical(rootless, (base / "work").string()).error().status, 403);
  EXPECT_EQ(relay::code::canonical_roots({(base / "gone").string()}).error().status, 400);
}

TEST(CodeWorkspace, SamePathIgnoresRepeatedAndTrailingSeparators) {
  EXPECT_TRUE(relay::code::same_path("/a//b/", "/a/b"));
  EXPECT_FALSE(relay::code::same_path("/a/b", "/a/bc"));
  EXPECT_FALSE(relay::code::same_path("a/b", "/a/b"));
}

}  // namespace
