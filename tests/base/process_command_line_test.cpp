#include "base/process/command_line.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "base/process/child.hpp"
#include "tests/support/base/eventually.hpp"

TEST(CommandLine, IsTheArgumentVectorOfALiveProcessAndNothingOnceItIsGone) {
  base::process::Command command;
  command.program = "/bin/sh";
  command.arguments = {"-c", "sleep 30; :", "name", "with a blank"};
  command.own_process_group = true;  // so the sleep goes with the shell
  pid_t pid = 0;
  {
    auto child = base::process::spawn(command);
    ASSERT_TRUE(child.has_value());
    pid = child->pid();
    // The child may still be between fork and exec for a moment.
    std::optional<std::vector<std::string>> seen;
    test_support::eventually([&] {
      seen = base::process::command_line(pid);
      return seen && seen->size() == 5;
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"/bin/sh", "-c", "sleep 30; :", "name", "with a blank"}));
  }  // the owner kills and reaps it
  EXPECT_EQ(base::process::command_line(pid), std::nullopt);
  EXPECT_EQ(base::process::command_line(0), std::nullopt);
}
