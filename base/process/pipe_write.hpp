#pragma once
// Writing into a child's standard input. A child that has already ended closes its end early; the
// write then just stops, instead of SIGPIPE ending this process.
#include <cstddef>
#include <expected>
#include <string_view>
#include <system_error>

namespace base::process {

// Writes all of `bytes`; false when the pipe broke or failed first.
bool write_to_pipe(int fd, std::string_view bytes);

// One write of what the pipe takes now: the number of bytes written, or the error (EPIPE for a child
// that has gone, EAGAIN for a full pipe that does not block).
std::expected<std::size_t, std::error_code> write_some_to_pipe(int fd, std::string_view bytes);

}  // namespace base::process
