/*
 * Runs a script under Node against one daemon module and turns its standard output into JSON,
 * reporting failures to the running test.
 */
#include "tests/support/pi/daemon_module.hpp"

#include <gtest/gtest.h>

#include "base/process/run.hpp"
#include "pi/agentd/node.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/pi/agentd_env.hpp"

namespace test_support {

nlohmann::json run_with_module(const char* name, const std::string& script) {
  const auto module = agentd_script().parent_path() / name;
  const auto node = pi::agentd::find_node({});
  EXPECT_TRUE(node.has_value()) << node.error();
  if (!node) return nullptr;
  base::process::Command command;
  command.program = *node;
  // With -e there is no script file, so the module's path becomes process.argv[1].
  command.arguments = {"--input-type=module", "-e", script, module.string()};
  const TempDir temp;
  command.environment = {{"PATH", "/usr/bin:/bin"}, {"TMPDIR", temp.path().string()}};
  auto ran = base::process::run(std::move(command));
  EXPECT_TRUE(ran.has_value() && ran->status.success()) << (ran ? ran->err : ran.error().error.message());
  // Parsing does not throw: output that is not JSON yields a discarded value, without failing the
  // test here.
  return ran && ran->status.success() ? nlohmann::json::parse(ran->out, nullptr, false) : nlohmann::json();
}

}  // namespace test_support
