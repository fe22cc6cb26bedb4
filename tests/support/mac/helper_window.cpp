/*
 * Starts the helper_window program with a command line built from the settings and reads the
 * window's id from the JSON it announces. Construction reports a failure to the running test
 * instead of throwing, and leaves the object closed with window id 0. Closing sends SIGTERM and
 * expects a successful exit.
 */
#include "tests/support/mac/helper_window.hpp"

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

namespace test_support::mac {
namespace {

// The program is looked for in the folder of the running test executable, so the working directory
// does not matter.
std::filesystem::path program() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "helper_window";
}

std::vector<std::string> arguments(const Xvfb& server, const WindowSettings& settings) {
  const auto& f = settings.frame;
  char colour[8];
  // The mask keeps the text to six digits, which with the final NUL fit the buffer: 0x3366cc
  // becomes "3366cc".
  std::snprintf(colour, sizeof colour, "%06x", settings.colour & 0xffffffu);
  std::vector<std::string> list = {
      "--display", server.display(),
      "--frame", std::to_string(f.x) + "," + std::to_string(f.y) + "," + std::to_string(f.width) + "," +
                     std::to_string(f.height),
      "--colour", colour,
  };
  if (settings.net_wm_name) list.insert(list.end(), {"--net-wm-name", *settings.net_wm_name});
  if (settings.wm_name) list.insert(list.end(), {"--wm-name", *settings.wm_name});
  if (settings.wm_class) list.insert(list.end(), {"--wm-class", settings.wm_class->first, settings.wm_class->second});
  // without_pid wins over a pid that is also set; with neither, no flag is passed and the program
  // uses its own.
  if (settings.without_pid) {
    list.push_back("--no-pid");
  } else if (settings.pid) {
    list.insert(list.end(), {"--pid", std::to_string(*settings.pid)});
  }
  if (!settings.type.empty()) list.insert(list.end(), {"--type", settings.type});
  if (settings.override_redirect) list.push_back("--override-redirect");
  if (settings.paints_itself) {
    list.insert(list.end(), {"--paints-itself", std::to_string(settings.paints_itself->count())});
  }
  return list;
}

}  // namespace

HelperWindow::HelperWindow(const Xvfb& server, const WindowSettings& settings)
    : child_(program(), arguments(server, settings)) {
  if (!child_.ready.is_object() || !child_.ready.contains("window")) {
    ADD_FAILURE() << "helper_window did not show its window";
    return;
  }
  window_ = child_.ready["window"].get<std::uint32_t>();
  open_ = true;
}

HelperWindow::~HelperWindow() { close(); }

void HelperWindow::close() {
  if (!open_) return;
  // Cleared first, so the destructor does not stop the child again after an explicit close.
  open_ = false;
  const auto status = child_.stop(SIGTERM);
  EXPECT_TRUE(status.success()) << "helper_window ended with " << status.code << "/" << status.signal;
}

}  // namespace test_support::mac
