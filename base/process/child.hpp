#pragma once
// A started child process, owned by the object that started it: dropping the Child kills it (its
// whole group when it has its own) and reaps it, so no child outlives its owner and none stays a zombie.
#include <boost/asio/awaitable.hpp>

#include <sys/types.h>

#include <expected>
#include <optional>
#include <system_error>

#include "base/fs/unique_fd.hpp"
#include "base/process/command.hpp"

namespace base::process {

struct ExitStatus {
  int code = -1;   // the exit code when it exited, -1 when a signal ended it
  int signal = 0;  // the signal that ended it, 0 when it exited
  bool success() const { return signal == 0 && code == 0; }
  bool operator==(const ExitStatus&) const = default;
};

class Child {
 public:
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  ~Child();

  pid_t pid() const { return pid_; }
  // The parent's ends of the streams started as Redirect::pipe; empty otherwise.
  fs::UniqueFd& stdin_pipe() { return pipes_[0]; }
  fs::UniqueFd& stdout_pipe() { return pipes_[1]; }
  fs::UniqueFd& stderr_pipe() { return pipes_[2]; }
  // Readable once the child has ended; for a poll loop of the owner's own.
  int exit_descriptor() const { return pidfd_.get(); }

  std::optional<ExitStatus> try_wait();
  ExitStatus wait();
  // Waits on the caller's executor without holding a thread; cancellable.
  boost::asio::awaitable<ExitStatus> async_wait();
  // Sends a signal to the child, or to its group when it has its own; nothing once it was reaped.
  void signal(int signal_number);
  void kill_and_reap();
  // Gives the child up unreaped, for one that a bounded wait gave up on after SIGKILL (stuck in the
  // kernel): dropping it then costs no wait, and it stays this process's zombie.
  void release();

 private:
  friend std::expected<Child, std::error_code> spawn(const Command& command);
  Child() = default;
  pid_t pid_ = -1;
  bool own_group_ = false;
  std::optional<ExitStatus> status_;
  fs::UniqueFd pidfd_;
  fs::UniqueFd pipes_[3];
};

std::expected<Child, std::error_code> spawn(const Command& command);

}  // namespace base::process
