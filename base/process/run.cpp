/*
 * Starts the command with both output streams on pipes, then polls those pipes and the child's
 * exit descriptor together until the run is over or the deadline passes. Each round works out the
 * time left afresh and rebuilds the watch list from three flags, which the reads and the exit
 * check update. A failure after the start first disposes of the child, by killing it or by handing
 * it to the reaper.
 */
#include "base/process/run.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/process/reaper.hpp"

namespace base::process {

namespace {

using Clock = std::chrono::steady_clock;

// Reads what is there; answers false at end of stream.
bool drain(int fd, std::string& into, std::size_t limit) {
  char buffer[16384];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  // An interrupted or not-ready read leaves the stream open; another error ends it just as end of
  // file does.
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  // Bytes past the limit are still read, so that a full pipe does not stall the child: with a
  // limit of 10 and 8 held, a read of 5 keeps 2.
  const std::size_t room = into.size() < limit ? limit - into.size() : 0;
  into.append(buffer, std::min(room, static_cast<std::size_t>(n)));
  return true;
}

// What the stream holds now, without waiting for more.
void take_what_is_there(int fd, std::string& into, std::size_t limit) {
  pollfd ready{fd, POLLIN, 0};
  while (::poll(&ready, 1, 0) == 1 && (ready.revents & (POLLIN | POLLHUP)) != 0 && drain(fd, into, limit)) {
  }
}

}  // namespace

std::expected<RunOutput, RunFailure> run(Command command, RunLimits limits) {
  const auto deadline = Clock::now() + limits.timeout;
  command.stdout_stream = Redirect::pipe();
  command.stderr_stream = Redirect::pipe();
  auto child = spawn(command);
  if (!child) return std::unexpected(RunFailure{RunFailure::Kind::start, child.error()});

  RunOutput output;
  bool out_open = true;
  bool err_open = true;
  bool ended = false;
  while (limits.until_exit ? !ended : (out_open || err_open || !ended)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      if (limits.kill_at_deadline) child->kill_and_reap();
      else reap_in_background(std::move(*child));
      return std::unexpected(RunFailure{RunFailure::Kind::timed_out, {}});
    }
    std::vector<pollfd> watched;
    if (out_open) watched.push_back({child->stdout_pipe().get(), POLLIN, 0});
    if (err_open) watched.push_back({child->stderr_pipe().get(), POLLIN, 0});
    if (!ended) watched.push_back({child->exit_descriptor(), POLLIN, 0});
    // The extra millisecond makes up for the truncating cast: with 1.7 ms left the count is 1, and
    // poll waits up to 2 instead of waking just before the deadline.
    const int ready = ::poll(watched.data(), watched.size(), static_cast<int>(left.count()) + 1);
    if (ready < 0 && errno != EINTR) {
      const std::error_code error(errno, std::system_category());
      child->kill_and_reap();
      return std::unexpected(RunFailure{RunFailure::Kind::io, error});
    }
    for (const auto& entry : watched) {
      if (entry.revents == 0) continue;
      if (entry.fd == child->stdout_pipe().get()) out_open = drain(entry.fd, output.out, limits.output);
      else if (entry.fd == child->stderr_pipe().get()) err_open = drain(entry.fd, output.err, limits.output);
      else ended = child->try_wait().has_value();
    }
    if (child->exit_descriptor() < 0) ended = child->try_wait().has_value();
  }
  // Only an until_exit run gets here with a stream still open.
  if (out_open) take_what_is_there(child->stdout_pipe().get(), output.out, limits.output);
  if (err_open) take_what_is_there(child->stderr_pipe().get(), output.err, limits.output);
  output.status = child->wait();
  return output;
}

}  // namespace base::process
