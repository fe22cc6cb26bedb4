#include "mac/main_thread/main_queue.hpp"

#include <mutex>
#include <utility>

namespace mac::main_thread {
namespace {

std::mutex queue_lock;
std::shared_ptr<MainQueue> installed;  // guarded by queue_lock

}  // namespace

void set_main_queue(std::shared_ptr<MainQueue> queue) {
  std::lock_guard hold(queue_lock);
  installed = std::move(queue);
}

std::shared_ptr<MainQueue> main_queue() {
  std::lock_guard hold(queue_lock);
  return installed;
}

bool on_main_thread() {
  const auto queue = main_queue();
  return queue && queue->on_main_thread();
}

}  // namespace mac::main_thread
