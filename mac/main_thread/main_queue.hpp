#pragma once
// The main thread of the process and its queue of work. The desktop's windows, panels and web views
// may be used only on the thread that runs the desktop role's loop; other threads hand it their work
// through the main queue. The role that runs such a loop installs its queue once at start; a process
// without one has no main thread, so nothing it does is refused for running there and nothing posted
// ever runs.
#include <chrono>
#include <functional>
#include <memory>

namespace mac::main_thread {

using Job = std::move_only_function<void()>;

class MainQueue {
 public:
  virtual ~MainQueue() = default;
  // The calling thread is the one that runs this queue's jobs.
  virtual bool on_main_thread() const = 0;
  // The job runs once on the main thread, after the jobs posted before it; it owns what it needs.
  virtual void post(Job job) = 0;
  // The same, not before `delay` has passed.
  virtual void post_after(std::chrono::milliseconds delay, Job job) = 0;
};

// Replaces the process's main queue (nothing: none).
void set_main_queue(std::shared_ptr<MainQueue> queue);
std::shared_ptr<MainQueue> main_queue();

// The calling thread runs the process's main queue.
bool on_main_thread();

}  // namespace mac::main_thread
