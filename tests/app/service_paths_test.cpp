/*
 * Checks how the service derives its folders from environment variables, when a support folder
 * counts as that of the installed service, and where bundled resources are looked up. Each test
 * sets or clears the variables it depends on through ScopedVariable, so that values from the
 * tester's own shell do not decide the result. The paths are only computed and compared, and most
 * of them need not exist.
 */
#include "app/service/paths.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/base/scoped_variable.hpp"

namespace app::service {
namespace {

using test_support::ScopedVariable;

TEST(ServicePaths, FollowTheSupportBaseOverride) {
  struct Case {
    // An empty optional leaves the variable unset, which differs from setting it to an empty
    // string.
    std::optional<std::string> base;
    std::optional<std::string> session_root;
    std::string support, legacy, sessions;
  };
  // A trailing slash on the base changes nothing. The session root replaces the sessions folder as
  // it stands, even when empty, but counts only beside a base: in the last case it is ignored and
  // the folder under HOME is used.
  const Case cases[] = {
      {"/tmp/x", std::nullopt, "/tmp/x/pelorin sh", "/tmp/x/Quenby", "/tmp/x/sessions"},
      {"/tmp/x/", std::nullopt, "/tmp/x/pelorin sh", "/tmp/x/Quenby", "/tmp/x/sessions"},
      {"/tmp/x", "/elsewhere", "/tmp/x/pelorin sh", "/tmp/x/Quenby", "/elsewhere"},
      {"/tmp/x", "", "/tmp/x/pelorin sh", "/tmp/x/Quenby", ""},
      {std::nullopt, "/ignored", "/home/u/Library/Application Support/pelorin sh",
       "/home/u/Library/Application Support/Quenby", "/home/u/.pi/agent/sessions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base.value_or("(unset)"));
    ScopedVariable home("HOME", "/home/u");
    ScopedVariable agent_sessions("PI_CODING_AGENT_SESSION_DIR", std::nullopt);
    ScopedVariable base(kSupportBaseVariable, c.base);
    ScopedVariable root(kSessionRootVariable, c.session_root);
    const auto found = paths();
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->support, c.support);
    EXPECT_EQ(found->legacy, c.legacy);
    EXPECT_EQ(found->sessions, c.sessions);
  }
}

TEST(ServicePaths, RefuseABaseThatWouldLandInTheCurrentFolder) {
  // An empty base is refused like a relative one and is not treated as unset.
  for (const char* base : {"", "relative/base"}) {
    SCOPED_TRACE(base);
    ScopedVariable variable(kSupportBaseVariable, base);
    const auto found = paths();
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), "PELORIN_SH_SUPPORT_BASE must be an absolute path");
  }
}

TEST(ServicePaths, WithoutHomeOrOverrideThereAreNone) {
  ScopedVariable base(kSupportBaseVariable, std::nullopt);
  ScopedVariable home("HOME", std::nullopt);
  const auto found = paths();
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "home directory is unavailable");
}

TEST(InstalledService, IsTheDefaultSupportFolderComparedByComponents) {
  ScopedVariable home("HOME", "/home/u");
  const auto with_support = [](std::string folder) {
    store::SupportPaths paths;
    paths.support = folder;
    return paths;
  };
  // A trailing or doubled slash leaves the path's components the same, so these still match; the
  // capital P further down makes a different component, and letter case counts.
  EXPECT_TRUE(uses_installed_service(with_support("/home/u/Library/Application Support/pelorin sh")));
  EXPECT_TRUE(uses_installed_service(with_support("/home/u/Library/Application Support/pelorin sh/")));
  EXPECT_TRUE(uses_installed_service(with_support("/home/u//Library/Application Support/pelorin sh")));
  EXPECT_FALSE(uses_installed_service(with_support("/home/u/Library/Application Support/Pelorin sh")));
  EXPECT_FALSE(uses_installed_service(with_support("/tmp/x/pelorin sh")));
}

// Without HOME there is no default folder to compare with, so even a path that looks like one does
// not match.
TEST(InstalledService, IsNeverInUseWithoutHome) {
  ScopedVariable home("HOME", std::nullopt);
  store::SupportPaths paths;
  paths.support = "/home/u/Library/Application Support/pelorin sh";
  EXPECT_FALSE(uses_installed_service(paths));
}

TEST(ResourcePath, LiesBesideTheExecutableWhetherOrNotItExists) {
  const auto executable = current_executable();
  ASSERT_TRUE(executable);
  // The `..` stays in the result: path equality compares the components as written, so a resolved
  // path would not match.
  EXPECT_EQ(resource_path("agentd/agentd.mjs"), executable->parent_path() / "../Resources/agentd/agentd.mjs");
  EXPECT_EQ(resource_path("no/such/file"), executable->parent_path() / "../Resources/no/such/file");
}

}  // namespace
}  // namespace app::service
