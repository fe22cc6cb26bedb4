#include "base/process/alive.hpp"

#include <signal.h>

#include <charconv>
#include <string>
#include <string_view>

#include "base/fs/read_file.hpp"

namespace base::process {

namespace {

// The fields of /proc/<pid>/stat after the parenthesised command name, which may itself hold spaces
// and parentheses: "<state> <parent> ...". Empty when the process is gone.
std::string fields_after_name(pid_t pid) {
  const auto read = base::fs::read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!read) return {};
  const auto close = read->rfind(')');
  if (close == std::string::npos || close + 2 >= read->size()) return {};
  return read->substr(close + 2);
}

}  // namespace

bool is_running(pid_t pid) {
  if (pid <= 0 || ::kill(pid, 0) != 0) return false;
  const std::string fields = fields_after_name(pid);
  return fields.empty() || (fields.front() != 'Z' && fields.front() != 'X');
}

std::optional<pid_t> parent_of(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  const std::string fields = fields_after_name(pid);
  const auto space = fields.find(' ');
  if (space == std::string::npos) return std::nullopt;
  pid_t parent = 0;
  const char* begin = fields.data() + space + 1;
  const char* end = fields.data() + fields.size();
  if (std::from_chars(begin, end, parent).ec != std::errc()) return std::nullopt;
  return parent;
}

}  // namespace base::process
