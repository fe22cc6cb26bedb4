#include "base/process/alive.hpp"

#include <signal.h>

#include <string>
#include <string_view>

#include "base/fs/read_file.hpp"

namespace base::process {

namespace {

// The state letter of /proc/<pid>/stat, which follows the parenthesised command name.
char process_state(pid_t pid) {
  const auto read = base::fs::read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!read) return '?';
  const std::string_view line = *read;
  const auto close = line.rfind(')');
  if (close == std::string_view::npos || close + 2 >= line.size()) return '?';
  return line[close + 2];
}

}  // namespace

bool is_running(pid_t pid) {
  if (pid <= 0 || ::kill(pid, 0) != 0) return false;
  const char state = process_state(pid);
  return state != 'Z' && state != 'X';
}

}  // namespace base::process
