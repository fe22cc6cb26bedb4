#pragma once
#include <sys/types.h>

#include <optional>

namespace base::process {

// True while the process exists and has not ended: a zombie, ended but not yet reaped by its parent,
// counts as ended, although a signal-0 probe still reaches it.
bool is_running(pid_t pid);

// The process's parent as /proc shows it; nothing when there is no such process.
std::optional<pid_t> parent_of(pid_t pid);

}  // namespace base::process
