/*
 * Joins an error's message and number into one text; a plain number is read in the system
 * category, an error_code in its own.
 */
#include "base/os_error.hpp"

#include <cerrno>

namespace base {

std::string os_error_text(int error_number) {
  return std::system_category().message(error_number) + " (os error " + std::to_string(error_number) + ")";
}

std::string os_error_text(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

// Call it straight after the failure, before another call changes errno.
std::string last_os_error_text() { return os_error_text(errno); }

}  // namespace base
