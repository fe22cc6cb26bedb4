#pragma once
// The one way an operating-system failure reads in this system's messages:
// "No such file or directory (os error 2)".
#include <string>
#include <system_error>

namespace base {

std::string os_error_text(int error_number);
std::string os_error_text(const std::error_code& error);

// The text of the calling thread's current errno.
std::string last_os_error_text();

}  // namespace base
