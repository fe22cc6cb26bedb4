#pragma once
// A window of "another application" on the test's X server: the helper_window program, run as a real
// child with the window's settings. The window is on screen once the object is made; `close` (or
// dropping the object) destroys it and ends the program.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "tests/support/base/programs.hpp"
#include "tests/support/mac/xvfb.hpp"

namespace test_support::mac {

struct Frame {
  int x = 100;
  int y = 100;
  unsigned width = 200;
  unsigned height = 120;
};

struct WindowSettings {
  Frame frame;
  std::uint32_t colour = 0x3366cc;           // 0xRRGGBB
  std::optional<std::string> net_wm_name;    // _NET_WM_NAME (UTF-8)
  std::optional<std::string> wm_name;        // WM_NAME
  std::optional<std::pair<std::string, std::string>> wm_class;  // instance, class
  // _NET_WM_PID: the program's own pid when none is given, no property at all with `without_pid`.
  std::optional<pid_t> pid;
  bool without_pid = false;
  std::string type;  // _NET_WM_WINDOW_TYPE_<TYPE>: "dock", "desktop", "notification"; empty: none
  bool override_redirect = false;
  // The program paints the window itself, as a toolkit does, instead of the server painting it as its
  // background: a part of it that comes out from under another window holds its colour only once the
  // program has painted it again, which it does this long after each exposure.
  std::optional<std::chrono::milliseconds> paints_itself;

  // The same title in both name properties.
  WindowSettings& titled(const std::string& title) {
    net_wm_name = title;
    wm_name = title;
    return *this;
  }
};

class HelperWindow {
 public:
  HelperWindow(const Xvfb& server, const WindowSettings& settings);
  ~HelperWindow();
  HelperWindow(const HelperWindow&) = delete;
  HelperWindow& operator=(const HelperWindow&) = delete;

  std::uint32_t window() const { return window_; }
  pid_t pid() const { return child_.pid(); }
  // Destroys the window; the server has done so when this returns.
  void close();

 private:
  AnnouncingChild child_;
  std::uint32_t window_ = 0;
  bool open_ = false;
};

}  // namespace test_support::mac
