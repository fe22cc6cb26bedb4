/*
 * Moves the child into a detached thread, which blocks until it exits.
 */
#include "base/process/reaper.hpp"

#include <thread>
#include <utility>

namespace base::process {

void reap_in_background(Child child) {
  std::thread([child = std::move(child)]() mutable { child.wait(); }).detach();
}

}  // namespace base::process
