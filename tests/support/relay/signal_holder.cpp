/*
 * Starts the helper program with a pid file in a temporary folder, waits for that file, and reads
 * pending signals from the process's status under /proc.
 */
#include "tests/support/relay/signal_holder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "tests/support/base/eventually.hpp"
#include "tests/support/base/files.hpp"

namespace test_support {

std::filesystem::path signal_holder_program() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "signal_holder";
}

std::optional<bool> sigterm_pending(pid_t pid) {
  // pid() gives -1 when the child did not start, which ends here as nothing.
  if (pid <= 0) return std::nullopt;
  std::istringstream status(read_text("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("ShdPnd:")) continue;
    // The mask is hexadecimal, with signal n at bit n - 1. SIGTERM is 15, so a lone pending
    // SIGTERM reads 4000 and bit 14 is tested.
    const auto mask = std::stoull(line.substr(7), nullptr, 16);
    return (mask & (1ULL << (SIGTERM - 1))) != 0;
  }
  return std::nullopt;
}

SignalHolder::SignalHolder(std::vector<std::string> arguments) {
  base::process::Command command;
  command.program = signal_holder_program();
  const auto pid_file = folder_ / "pid";
  command.arguments = {pid_file.string()};
  // The pid file must stay first, since the program reads only that argument.
  command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
  auto started = base::process::spawn(command);
  if (!started) {
    ADD_FAILURE() << "cannot start " << command.program << ": " << started.error().message();
    return;
  }
  child_.emplace(std::move(*started));
  // Its mask is set once the pid file is there.
  EXPECT_TRUE(test_support::eventually([&] { return std::filesystem::exists(pid_file); })) << "signal_holder did not start";
}

}  // namespace test_support
