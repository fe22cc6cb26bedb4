/*
 * Holds the process's one installed queue behind a lock and answers the thread question through
 * it.
 */
#include "mac/main_thread/main_queue.hpp"

#include <utility>

#include "base/sync/locked.hpp"

namespace mac::main_thread {
namespace {

base::sync::Locked<std::shared_ptr<MainQueue>> installed{"main queue"};

}  // namespace

void set_main_queue(std::shared_ptr<MainQueue> queue) {
  *installed.lock() = std::move(queue);
}

std::shared_ptr<MainQueue> main_queue() {
  return *installed.lock();
}

bool on_main_thread() {
  // This shared copy keeps the queue alive during the call even if another thread replaces it
  // meanwhile.
  const auto queue = main_queue();
  return queue && queue->on_main_thread();
}

}  // namespace mac::main_thread
