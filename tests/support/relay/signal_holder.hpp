#pragma once
// The signal_holder program as a child of the test: a process that keeps a SIGTERM sent to it pending,
// so that whether one was sent can be read at once instead of waited for. Dropping it kills and reaps it.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "base/process/child.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace test_support {

// The program, built beside the test executables.
std::filesystem::path signal_holder_program();
// Whether a SIGTERM is pending for the process (nothing when it is gone).
std::optional<bool> sigterm_pending(pid_t pid);

class SignalHolder {
 public:
  // `arguments` only show in its command line.
  explicit SignalHolder(std::vector<std::string> arguments = {});

  pid_t pid() const { return child_ ? child_->pid() : -1; }
  std::optional<bool> sigterm_pending() const { return test_support::sigterm_pending(pid()); }

 private:
  TempDir folder_;
  std::optional<base::process::Child> child_;
};

}  // namespace test_support
