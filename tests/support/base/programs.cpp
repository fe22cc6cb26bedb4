/*
 * Builds commands with a small, explicit environment and runs them to completion or as a child
 * that reports over its standard output. The lookups find a usable program first, and command
 * gives node22, curl and AnnouncingChild the same environment. AnnouncingChild starts its program,
 * takes the first line as JSON in `ready`, and then leaves further lines and the stop to the
 * caller.
 */
#include "tests/support/base/programs.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "base/process/run.hpp"

namespace fs = std::filesystem;

namespace test_support {

// A variable set to the empty string counts as unset.
std::string env_or(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

base::process::Command command(fs::path program, std::vector<std::string> arguments) {
  base::process::Command command;
  command.program = std::move(program);
  command.arguments = std::move(arguments);
  command.environment = {{"PATH", env_or("PATH", "/usr/bin:/bin")}, {"HOME", env_or("HOME", "/root")}};
  // A program of this build reports leaks at its exit as the suites do, with the same list of what
  // system libraries keep for the life of a process.
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) command.environment.emplace_back(name, value);
  }
  return command;
}

std::optional<fs::path> on_path(const std::string& name) {
  std::string path = env_or("PATH", "/usr/bin:/bin");
  for (std::size_t start = 0; start <= path.size();) {
    // With "/a::/b" the pieces are 0 to 2, an empty one at 3, and 4 to 6, where min turns the
    // failed search into the end of the string; start then becomes 7 and the loop ends. The empty
    // piece is skipped, though a shell would take it as the current folder.
    const auto end = std::min(path.find(':', start), path.size());
    const fs::path candidate = fs::path(path.substr(start, end - start)) / name;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<fs::path> node22() {
  const fs::path data_home = env_or("XDG_DATA_HOME", env_or("HOME", "/root") + "/.local/share");
  std::vector<fs::path> candidates = {data_home / "pi-node/current/bin/node"};
  if (auto system = on_path("node")) candidates.push_back(*system);
  for (const auto& node : candidates) {
    // Each candidate is run and asked for its major version, so a missing or broken one is passed
    // over. atoi stops at the newline, and gives 0 for output that is not a number.
    auto version = base::process::run(command(node, {"-p", "process.versions.node.split('.')[0]"}));
    if (version && version->status.success() && std::atoi(version->out.c_str()) >= 22) return node;
  }
  return std::nullopt;
}

std::string curl(const fs::path& program, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"-s", "-o", "-", "-w", " %{http_code}"});
  auto output = base::process::run(command(program, std::move(arguments)));
  if (!output) return "curl did not run";
  // The status code is written after the body, so the last space is the divider even when the body
  // has spaces: "a b 200" becomes "200 a b".
  const auto space = output->out.rfind(' ');
  return output->out.substr(space + 1) + " " + output->out.substr(0, space);
}

AnnouncingChild::AnnouncingChild(const fs::path& program, std::vector<std::string> arguments) {
  auto started = command(program, std::move(arguments));
  started.stdout_stream = base::process::Redirect::pipe();
  auto child = base::process::spawn(started);
  // On failure child_ stays empty, so stop and next_line must not be called; the test is already
  // marked as failed.
  if (!child) {
    ADD_FAILURE() << "cannot start " << program << ": " << child.error().message();
    return;
  }
  child_.emplace(std::move(*child));
  // Parsing without exceptions: a line that is not JSON, or an empty one, leaves a discarded value
  // in `ready`.
  ready = nlohmann::json::parse(next_line(), nullptr, false);
}

base::process::ExitStatus AnnouncingChild::stop(int signal_number) {
  ::kill(child_->pid(), signal_number);
  // Blocks until the child exits, however long that takes, so the signal must be one that ends it.
  return child_->wait();
}

// Reads byte by byte so that nothing beyond the newline is taken and lost to the next call. The
// end of the output, an error or ten seconds without a byte also end the line, returning what has
// come so far; the ten seconds start again with each byte.
std::string AnnouncingChild::next_line() {
  std::string line;
  const int fd = child_->stdout_pipe().get();
  char byte;
  for (;;) {
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, 10'000) != 1 || ::read(fd, &byte, 1) != 1 || byte == '\n') return line;
    line += byte;
  }
}

}  // namespace test_support
