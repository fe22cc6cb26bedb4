// The suite's own main. The process's main thread is the shell's main thread, as in the desktop role:
// it runs GLib's default main context while the tests run on a thread of their own and hand it their
// GUI work (gui_thread.hpp), so WebKit, which keeps to the thread that first used it, also ends on it.
//
// Under the leak checker, what GTK, WebKit and the libraries below them keep for the life of the
// process (font caches, type registrations, the session bus connection) would count as leaks at exit:
// lsan.supp names those libraries, for this process and for the product executables it starts, which
// inherit the setting. The process starts itself again once to take it.
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "mac/gui/main_context.hpp"

namespace {

void take_leak_suppressions(char** argv) {
#ifdef __SANITIZE_ADDRESS__
  const std::string suppressions = "suppressions=" PELORIN_LSAN_SUPPRESSIONS;
  const char* options = std::getenv("LSAN_OPTIONS");
  const std::string current = options != nullptr ? options : "";
  if (current.find(suppressions) != std::string::npos) return;
  const std::string wanted = current.empty() ? suppressions : current + ":" + suppressions;
  ::setenv("LSAN_OPTIONS", wanted.c_str(), 1);
  ::execv("/proc/self/exe", argv);
#else
  (void)argv;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  take_leak_suppressions(argv);
  testing::InitGoogleTest(&argc, argv);
  mac::gui::become_main_thread();
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  int status = 1;
  std::thread tests([&] {
    status = RUN_ALL_TESTS();
    mac::gui::post_to_main_thread([loop] { g_main_loop_quit(loop); });
  });
  g_main_loop_run(loop);
  tests.join();
  g_main_loop_unref(loop);
  return status;
}
