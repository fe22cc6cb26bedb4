/*
 * Remembers which thread is the main one and hands work to it through GLib's default context.
 */
#include "mac/gui/main_context.hpp"

#include <glib.h>

#include <atomic>
#include <thread>

namespace mac::gui {
namespace {

using Work = std::function<void()>;

// Until become_main_thread is called this equals no running thread's id, so run_on_main_thread
// queues everything.
std::atomic<std::thread::id> main_thread;

gboolean run_once(gpointer data) {
  (*static_cast<Work*>(data))();
  return G_SOURCE_REMOVE;
}

// GLib calls this when the source is destroyed, whether the work ran or not.
void drop(gpointer data) { delete static_cast<Work*>(data); }

}  // namespace

void become_main_thread() { main_thread = std::this_thread::get_id(); }

bool on_main_thread() { return main_thread.load() == std::this_thread::get_id(); }

void run_on_main_thread(std::function<void()> work) {
  if (on_main_thread()) {
    work();
    return;
  }
  post_to_main_thread(std::move(work));
}

void post_to_main_thread(std::function<void()> work) {
  // g_idle_add_full adds to the default context and wakes it, from any thread.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new Work(std::move(work)), drop);
}

}  // namespace mac::gui
