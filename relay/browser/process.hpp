#pragma once
// A process of the browser's (the browser, or its keeper) as this relay may see and signal it. A process
// id alone is not enough: one read from state.json may by now name an unrelated process, so the handle
// holds a pidfd, opened only for a process of this user whose command line names this profile (or for
// the relay's own child), and every look and signal goes through it.
#include <sys/types.h>

#include <filesystem>

#include "base/fs/unique_fd.hpp"

namespace relay::browser {

class BrowserProcess {
 public:
  // No process: it never counts as exited and is never signalled.
  BrowserProcess() = default;
  // A process this relay started (the browser's keeper), through the pidfd of its child.
  explicit BrowserProcess(base::fs::UniqueFd pidfd) : pidfd_(std::move(pidfd)) {}
  // The process `pid` when it runs as this user with --user-data-dir=<profile>; no process otherwise.
  static BrowserProcess adopt(pid_t pid, const std::filesystem::path& profile);

  bool known() const { return static_cast<bool>(pidfd_); }
  // True once the process has ended; false also when no process is known.
  bool exited() const;
  // SIGTERM, when a process is known and still runs; false when nothing was sent.
  bool terminate() const;

 private:
  base::fs::UniqueFd pidfd_;
};

}  // namespace relay::browser
