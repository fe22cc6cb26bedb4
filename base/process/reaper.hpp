#pragma once
// Lets a started child go: it runs on after its owner is gone, and a thread of its own waits for it,
// so it never stays a zombie while this process runs. When this process ends first, the child is
// handed to the system as any orphan is.
#include "base/process/child.hpp"

namespace base::process {

void reap_in_background(Child child);

}  // namespace base::process
