#pragma once
// Writing into a child's standard input. A child that has already ended closes its end early; the
// write then just stops, instead of SIGPIPE ending this process.
#include <string_view>

namespace base::process {

// Writes all of `bytes`; false when the pipe broke or failed first.
bool write_to_pipe(int fd, std::string_view bytes);

}  // namespace base::process
