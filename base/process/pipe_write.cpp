#include "base/process/pipe_write.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace base::process {

std::expected<std::size_t, std::error_code> write_some_to_pipe(int fd, std::string_view bytes) {
  // SIGPIPE from a write goes to the writing thread, so blocking it here and taking the pending one
  // afterwards leaves the rest of the process untouched.
  sigset_t pipe_signal, previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  ssize_t n = 0;
  do {
    n = ::write(fd, bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);
  const int error = errno;
  if (n < 0 && error == EPIPE) {
    const timespec now{0, 0};
    ::sigtimedwait(&pipe_signal, nullptr, &now);
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (n < 0) return std::unexpected(std::error_code(error, std::system_category()));
  return static_cast<std::size_t>(n);
}

bool write_to_pipe(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto written = write_some_to_pipe(fd, bytes);
    if (!written || *written == 0) return false;
    bytes.remove_prefix(*written);
  }
  return true;
}

}  // namespace base::process
