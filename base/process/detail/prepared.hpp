#pragma once
// Everything a forked child needs, made before the fork: after it only async-signal-safe calls are
// allowed, so the child merely rewires descriptors and executes.
#include <sys/types.h>

#include <array>
#include <expected>
#include <string>
#include <system_error>
#include <vector>

#include "base/fs/unique_fd.hpp"
#include "base/process/command.hpp"

namespace base::process::detail {

struct Prepared {
  std::string program;  // the resolved path
  std::vector<std::string> argv_storage;
  std::vector<std::string> envp_storage;
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::string working_directory;  // empty: inherited
  bool own_process_group = false;
  pid_t parent = 0;  // end_with_parent: the process that must stay alive; 0 when none
  // The descriptors that become the child's 0, 1 and 2; -1 leaves the stream as inherited.
  std::array<int, 3> child_fds{-1, -1, -1};
  std::array<fs::UniqueFd, 3> owned_child_fds;   // closed in the parent once the child has them
  std::array<fs::UniqueFd, 3> parent_pipe_ends;  // for Redirect::pipe: the end the parent keeps
  std::vector<int> extra_fds;                // become the child's 3, 4, ...
};

std::expected<Prepared, std::error_code> prepare(const Command& command);

// Runs in the forked child: sets up the streams and the extra descriptors, the group and the folder,
// then executes. On failure it writes errno to `error_pipe` and exits with 127.
[[noreturn]] void exec_in_child(Prepared& prepared, int error_pipe);

// Reads the child's errno from the error pipe: none when exec succeeded (the pipe closed empty).
int read_exec_error(int error_pipe);

std::expected<std::array<fs::UniqueFd, 2>, std::error_code> make_pipe();

}  // namespace base::process::detail
