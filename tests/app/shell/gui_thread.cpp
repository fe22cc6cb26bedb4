#include "tests/app/shell/gui_thread.hpp"

#include <glib.h>

#include <mutex>
#include <thread>

#include "mac/gui/main_context.hpp"

namespace shell_test {
namespace {

void start_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::promise<void> running;
    auto started = running.get_future();
    std::thread([&running] {
      mac::gui::become_main_thread();
      GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
      g_idle_add_once([](gpointer data) { static_cast<std::promise<void>*>(data)->set_value(); }, &running);
      g_main_loop_run(loop);
    }).detach();
    started.wait();
  });
}

}  // namespace

void post_to_gui(std::function<void()> job) {
  start_once();
  mac::gui::post_to_main_thread(std::move(job));
}

}  // namespace shell_test
