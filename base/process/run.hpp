#pragma once
// Runs a program to its end and collects what it writes, within a deadline. Blocking: call it from the
// blocking pool. A program still running at the deadline is killed (with its group) and reaped, unless
// its limits let it run on.
#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <system_error>

#include "base/process/child.hpp"
#include "base/process/command.hpp"

namespace base::process {

struct RunOutput {
  ExitStatus status;
  std::string out;  // standard output, cut at the output limit
  std::string err;  // standard error, cut at the output limit
};

struct RunFailure {
  enum class Kind { start, timed_out, io };
  Kind kind;
  std::error_code error;  // start and io: the system's error
};

struct RunLimits {
  std::chrono::milliseconds timeout{10'000};
  std::size_t output = 16 * 1024 * 1024;  // bytes kept of each stream; the rest is read and dropped
  // Off: a program still running at the deadline is left running, reaped in the background, for one
  // whose work must not be cut off halfway.
  bool kill_at_deadline = true;
  // On: the streams are read until the program exits, then what they hold is taken and no more, so a
  // background process that the program started and that inherited them cannot hold the run open.
  bool until_exit = false;
};

// Standard output and error are always captured; standard input is what `command` says.
std::expected<RunOutput, RunFailure> run(Command command, RunLimits limits = {});

}  // namespace base::process
