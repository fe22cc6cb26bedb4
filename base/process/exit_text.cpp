/*
 * Turns an exit status into message text, adding the signal's name where the C library knows one
 * and giving just the number otherwise.
 */
#include "base/process/exit_text.hpp"

#include <cstring>

namespace base::process {

std::string exit_status_text(const ExitStatus& status) {
  if (status.signal == 0) return "exit status: " + std::to_string(status.code);
  const char* name = ::sigabbrev_np(status.signal);
  return "signal: " + std::to_string(status.signal) + (name ? std::string(" (SIG") + name + ")" : std::string());
}

}  // namespace base::process
