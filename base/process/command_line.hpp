#pragma once
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace base::process {

// The argument vector of a running process, from /proc/<pid>/cmdline; nothing when the process is gone
// or cannot be read (it may end while it is being read).
std::optional<std::vector<std::string>> command_line(pid_t pid);
// The "NAME=value" entries a running process of this user was started with, from /proc/<pid>/environ
// (later changes of its own are not seen); nothing as above.
std::optional<std::vector<std::string>> start_environment(pid_t pid);

}  // namespace base::process
