/*
 * Wraps each job in a heap copy owned by a one-shot GLib source, which frees it when the source
 * ends.
 */
#include "mac/gui/main_queue.hpp"

#include <glib.h>

#include "mac/gui/main_context.hpp"

namespace mac::gui {
namespace {

using Job = main_thread::Job;

gboolean run_job(gpointer data) {
  (*static_cast<Job*>(data))();
  return G_SOURCE_REMOVE;
}

void drop_job(gpointer data) { delete static_cast<Job*>(data); }

class GlibMainQueue : public main_thread::MainQueue {
 public:
  bool on_main_thread() const override { return gui::on_main_thread(); }
  void post(Job job) override { g_idle_add_full(G_PRIORITY_DEFAULT, run_job, new Job(std::move(job)), drop_job); }
  // The delay must not be negative, because it becomes an unsigned count of milliseconds. It is a
  // minimum: a busy loop runs the job later.
  void post_after(std::chrono::milliseconds delay, Job job) override {
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_job, new Job(std::move(job)),
                       drop_job);
  }
};

}  // namespace

std::shared_ptr<main_thread::MainQueue> glib_main_queue() { return std::make_shared<GlibMainQueue>(); }

}  // namespace mac::gui
