#pragma once
// Starts a program that outlives the process that started it: the program is a grandchild, so it is
// never this process's child, never its zombie, and keeps running when this process ends.
#include <sys/types.h>

#include <expected>
#include <system_error>

#include "base/fs/unique_fd.hpp"
#include "base/process/command.hpp"

namespace base::process {

struct DetachedProcess {
  pid_t pid = -1;
  fs::UniqueFd stdin_pipe;  // the writing end when stdin was Redirect::pipe
};

// Fails when the program could not be executed (the error is exec's own).
std::expected<DetachedProcess, std::error_code> spawn_detached(const Command& command);

}  // namespace base::process
