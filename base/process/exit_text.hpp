#pragma once
// How a program's end reads in a message: "exit status: 1", "signal: 9 (SIGKILL)".
#include <string>

#include "base/process/child.hpp"

namespace base::process {

std::string exit_status_text(const ExitStatus& status);

}  // namespace base::process
