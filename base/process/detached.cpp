/*
 * Forks twice, so that the program's parent is a short-lived intermediate process that is reaped
 * here. Two pipes carry the outcome back: one the program's pid or the errno of the second fork,
 * the other the errno of a failed exec. The pid is read first, then the exec pipe.
 */
#include "base/process/detached.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/process/detail/prepared.hpp"
#include "base/try.hpp"

namespace base::process {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

bool read_exact(int fd, void* into, std::size_t size) {
  auto* bytes = static_cast<char*>(into);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, bytes + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::expected<DetachedProcess, std::error_code> spawn_detached(const Command& command) {
  auto prepared = TRY(detail::prepare(command));
  auto [error_read, error_write] = TRY(detail::make_pipe());
  auto [pid_read, pid_write] = TRY(detail::make_pipe());

  const pid_t middle = ::fork();
  if (middle < 0) return std::unexpected(last_error());
  if (middle == 0) {
    // The intermediate process only forks the program, reports its pid and ends at once.
    const pid_t program = ::fork();
    if (program == 0) detail::exec_in_child(prepared, error_write.get());
    // A positive value is the pid, a negative one the errno of the failed fork: EAGAIN, 11 on
    // Linux, travels as -11.
    const int report = program > 0 ? program : -errno;
    [[maybe_unused]] auto written = ::write(pid_write.get(), &report, sizeof report);
    ::_exit(0);
  }

  // A successful exec writes nothing, so the read of its error below ends only once every writing
  // end is closed, this one included.
  error_write.reset();
  pid_write.reset();
  for (auto& fd : prepared.owned_child_fds) fd.reset();
  int raw = 0;
  // Reaping before reading cannot deadlock: the report's few bytes fit in the pipe's buffer.
  while (::waitpid(middle, &raw, 0) < 0 && errno == EINTR) {
  }
  int report = 0;
  if (!read_exact(pid_read.get(), &report, sizeof report)) return std::unexpected(std::make_error_code(std::errc::io_error));
  if (report < 0) return std::unexpected(std::error_code(-report, std::system_category()));
  if (const int error = detail::read_exec_error(error_read.get()))
    return std::unexpected(std::error_code(error, std::system_category()));
  return DetachedProcess{report, std::move(prepared.parent_pipe_ends[0])};
}

}  // namespace base::process
