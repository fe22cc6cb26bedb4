/*
 * Starts a child process with fork and exec and follows it until it is reaped. spawn() learns
 * through a pipe whether the exec failed, and returns a Child or that error. From then on pid_ and
 * status_ hold the state: a negative pid_ means no child is owned, and a set status_ means its end
 * is recorded. In both cases the methods leave the pid alone, since the system may have given it
 * to another process. Destroying or overwriting a Child that still runs kills it.
 */
#include "base/process/child.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/process/detail/prepared.hpp"
#include "base/try.hpp"

namespace base::process {

namespace {

// exit(3) gives {3, 0}; death by SIGKILL gives {-1, 9}.
ExitStatus status_from(int raw) {
  if (WIFSIGNALED(raw)) return {-1, WTERMSIG(raw)};
  return {WEXITSTATUS(raw), 0};
}

}  // namespace

std::expected<Child, std::error_code> spawn(const Command& command) {
  auto prepared = TRY(detail::prepare(command));
  auto [error_read, error_write] = TRY(detail::make_pipe());

  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  if (pid == 0) detail::exec_in_child(prepared, error_write.get());

  // Set here too, so that a signal to the group cannot come before the child has made it.
  if (command.own_process_group) ::setpgid(pid, pid);
  Child child;
  child.pid_ = pid;
  child.own_group_ = command.own_process_group;
  // The unreaped child keeps its pid, so this descriptor names exactly that process.
  child.pidfd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  // The pipe reaches end of file only when all its write ends are closed, the parent's included,
  // so this comes before the read.
  error_write.reset();
  // Held open here, these would keep the parent from seeing the end of the child's output.
  for (auto& fd : prepared.owned_child_fds) fd.reset();
  if (const int error = detail::read_exec_error(error_read.get())) {
    // Reaps the child whose exec failed, so no zombie stays behind.
    child.wait();
    return std::unexpected(std::error_code(error, std::system_category()));
  }
  for (int stream = 0; stream < 3; ++stream) child.pipes_[stream] = std::move(prepared.parent_pipe_ends[stream]);
  return child;
}

// The -1 left in `other` keeps its destructor from killing the child that has moved.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      own_group_(other.own_group_),
      status_(other.status_),
      pidfd_(std::move(other.pidfd_)),
      pipes_{std::move(other.pipes_[0]), std::move(other.pipes_[1]), std::move(other.pipes_[2])} {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // Ends the child held so far, which would otherwise run on with no owner.
    kill_and_reap();
    pid_ = std::exchange(other.pid_, -1);
    own_group_ = other.own_group_;
    status_ = other.status_;
    pidfd_ = std::move(other.pidfd_);
    for (int stream = 0; stream < 3; ++stream) pipes_[stream] = std::move(other.pipes_[stream]);
  }
  return *this;
}

Child::~Child() { kill_and_reap(); }

std::optional<ExitStatus> Child::try_wait() {
  if (status_ || pid_ < 0) return status_;
  int raw = 0;
  pid_t got;
  // Returns 0 while the child still runs, which leaves status_ empty.
  do got = ::waitpid(pid_, &raw, WNOHANG);
  while (got < 0 && errno == EINTR);
  if (got == pid_) status_ = status_from(raw);
  return status_;
}

ExitStatus Child::wait() {
  if (status_ || pid_ < 0) return status_.value_or(ExitStatus{});
  int raw = 0;
  pid_t got;
  do got = ::waitpid(pid_, &raw, 0);
  while (got < 0 && errno == EINTR);
  // If waitpid fails, a default status is recorded, so later calls do not wait again.
  status_ = got == pid_ ? status_from(raw) : ExitStatus{};
  return *status_;
}

boost::asio::awaitable<ExitStatus> Child::async_wait() {
  if (auto done = try_wait()) co_return *done;
  if (pidfd_) {
    // stream_descriptor closes what it is given, so it gets a duplicate and pidfd_ stays open. A
    // pidfd becomes readable when its process ends.
    const int watched = ::dup(pidfd_.get());
    if (watched >= 0) {
      boost::asio::posix::stream_descriptor ended(co_await boost::asio::this_coro::executor, watched);
      co_await ended.async_wait(boost::asio::posix::stream_descriptor::wait_read, boost::asio::use_awaitable);
    }
  }
  co_return wait();
}

// With a group of its own the signal goes to -pid_, which kill() takes as the whole group, so
// descendants still in it are reached too.
void Child::signal(int signal_number) {
  if (pid_ < 0 || status_) return;
  // Once the child has ended but is not reaped, its pid (and group id) still belong to it.
  if (try_wait()) return;
  ::kill(own_group_ ? -pid_ : pid_, signal_number);
}

// Lets the child run on: with pid_ at -1 the destructor neither kills nor reaps it.
void Child::release() {
  pid_ = -1;
  pidfd_.reset();
  for (auto& pipe : pipes_) pipe.reset();
}

void Child::kill_and_reap() {
  if (pid_ < 0 || status_) return;
  // SIGKILL cannot be caught or ignored, so the blocking wait() that follows is not held up by the
  // child's own handlers.
  signal(SIGKILL);
  wait();
}

}  // namespace base::process
