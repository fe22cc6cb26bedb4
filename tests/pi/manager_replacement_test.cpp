#include "pi/manager_replacement.hpp"

#include <gtest/gtest.h>

namespace {

using pi::manager::Replacement;

TEST(Replacement, OnlyVersionAndBuildDecideAndBusyOnlyChoosesHow) {
  const std::string ours(64, 'a');
  const std::string theirs(64, 'b');
  struct Case {
    const char* name;
    std::string version;
    std::string build;
    bool busy;
    std::optional<std::string> app_build;
    Replacement expected;
  };
  const Case cases[] = {
      {"same version and build", "0.9.1", ours, false, ours, Replacement::keep},
      {"same version, busy", "0.9.1", ours, true, ours, Replacement::keep},
      {"no build in the hello", "0.9.1", "", false, ours, Replacement::keep},
      {"script unreadable here", "0.9.1", theirs, false, std::nullopt, Replacement::keep},
      {"other build, idle", "0.9.1", theirs, false, ours, Replacement::relaunch},
      {"other build, busy", "0.9.1", theirs, true, ours, Replacement::restart_when_idle},
      {"other version, idle", "0.9.0", ours, false, ours, Replacement::relaunch},
      {"other version, no build anywhere", "0.9.0", "", false, std::nullopt, Replacement::relaunch},
      {"other version, busy", "1.0.0", "", true, ours, Replacement::restart_when_idle},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pi::agentd::AgentdHello hello;
    hello.t = "hello";
    hello.protocol = 2;
    hello.agentd = c.version;
    hello.build = c.build;
    hello.busy = c.busy;
    EXPECT_EQ(pi::manager::replacement_for(hello, "0.9.1", c.app_build), c.expected);
  }
}

}  // namespace
