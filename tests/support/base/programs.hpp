#pragma once
// Programs that tests start from outside: the build's own (which announce themselves with one JSON line
// on standard output), curl and Node, each with only PATH and HOME of the test's environment.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/process/child.hpp"
#include "base/process/command.hpp"

namespace test_support {

std::string env_or(const char* name, std::string fallback);
base::process::Command command(std::filesystem::path program, std::vector<std::string> arguments);
std::optional<std::filesystem::path> on_path(const std::string& name);
// Node 22 or newer, which has fetch and WebSocket built in: the private copy the set-up script
// installs, else the machine's own when it is new enough.
std::optional<std::filesystem::path> node22();
// "<status> <body>" of one curl run.
std::string curl(const std::filesystem::path& program, std::vector<std::string> arguments);

// A program started with its standard output piped; `ready` is its first line as JSON (discarded when
// it is not JSON or takes over 10 s).
class AnnouncingChild {
 public:
  AnnouncingChild(const std::filesystem::path& program, std::vector<std::string> arguments);

  pid_t pid() const { return child_->pid(); }
  // The next line the program writes, without its end; what came when it ends or is silent for 10 s.
  std::string next_line();
  // Sends the signal and waits for the end.
  base::process::ExitStatus stop(int signal_number);

  nlohmann::json ready;

 private:
  std::optional<base::process::Child> child_;
};

}  // namespace test_support
