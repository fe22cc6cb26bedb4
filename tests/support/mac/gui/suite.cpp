// The process's main thread is the shell's main thread, as in the desktop role: it runs GLib's default
// main context while the tests run on a thread of their own and hand it their GUI work (gui_thread.hpp),
// so WebKit, which keeps to the thread that first used it, also ends on it.
//
// The toolkit opens its display once per process, so the process starts an X server of its own (Xvfb,
// no window manager) before any test and stops it at the end; the product executables that the tests
// start draw on it too.
//
// The toolkit and WebKit keep caches and site data under the XDG folders of the process: the run gets
// folders of its own, removed at its end, so that no test writes into the user's home. WebKit's helper
// processes outlive the tests and write their site data as they end, so they are ended first.
//
// Under the leak checker, what GTK, WebKit and the libraries below them keep for the life of the
// process (font caches, type registrations, the session bus connection) would count as leaks at exit:
// lsan.supp names those libraries, for this process and for the product executables it starts, which
// inherit the setting. The process starts itself again once to take it.
#include "tests/support/mac/gui/suite.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "mac/gui/main_context.hpp"
#include "tests/support/base/processes.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace test_support::mac::gui {
namespace {

const Xvfb* the_x_server = nullptr;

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

// The data folder keeps the private Node of the user's data folder, where the service's agent daemon
// looks for it.
void use_folders_of(const TempDir& folders) {
  const char* data = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  const auto node = data != nullptr && *data == '/' ? std::filesystem::path(data) / "pi-node"
                    : home != nullptr                ? std::filesystem::path(home) / ".local/share/pi-node"
                                                     : std::filesystem::path();
  for (const char* name : {"XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
    std::filesystem::create_directories(folders / name);
    ::setenv(name, (folders / name).c_str(), 1);
  }
  std::error_code absent;
  if (!node.empty() && std::filesystem::exists(node, absent)) {
    std::filesystem::create_directory_symlink(node, folders / "XDG_DATA_HOME" / "pi-node");
  }
}

// Killed, not asked: asked, they would write into the folders that are about to go.
void end_processes_of(const TempDir& folders) {
  const auto of_folders = [data = (folders / "XDG_DATA_HOME").string()](pid_t pid) {
    return started_with_variable(pid, "XDG_DATA_HOME", data);
  };
  for (const pid_t pid : processes_where(of_folders)) end_process(pid, of_folders, std::chrono::milliseconds(0));
}

}  // namespace

const Xvfb& x_server() { return *the_x_server; }

int run_suite(int argc, char** argv) {
  take_leak_suppressions(argv);
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  const Xvfb server;
  the_x_server = &server;
  const TempDir folders;
  use_folders_of(folders);
  ::mac::gui::become_main_thread();
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  int status = 1;
  std::thread tests([&] {
    status = RUN_ALL_TESTS();
    ::mac::gui::post_to_main_thread([loop] { g_main_loop_quit(loop); });
  });
  g_main_loop_run(loop);
  tests.join();
  g_main_loop_unref(loop);
  end_processes_of(folders);
  return status;
}

}  // namespace test_support::mac::gui
