#pragma once
// The test's own connection to the X server that the shell draws on: finding its windows, reading their
// properties and pixels as any other client of the display can, and acting as the user (closing a
// window through its window manager protocol, clicking through XTest).
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct _XDisplay;

namespace test_support::mac::gui {

using XWindow = unsigned long;

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // 0xRRGGBB, rows top to bottom
  std::uint32_t pixel(int x, int y) const { return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};

struct Geometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

class XDisplay {
 public:
  XDisplay();  // on $DISPLAY; throws when it cannot be opened
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  // The mapped children of the root window whose WM_CLASS instance is `instance`.
  std::vector<XWindow> mapped_windows(std::string_view instance);
  // Waits for the first such window to be mapped.
  std::optional<XWindow> wait_for_window(std::string_view instance, std::chrono::milliseconds limit);

  std::optional<std::string> text(XWindow window, const char* property);  // STRING or UTF8_STRING
  std::vector<std::string> strings(XWindow window, const char* property);  // NUL-separated texts
  std::optional<long> cardinal(XWindow window, const char* property);
  std::optional<std::pair<int, int>> minimum_size(XWindow window);        // from WM_NORMAL_HINTS
  Geometry geometry(XWindow window);                                        // relative to the root

  Image capture(XWindow window);
  // Captures again after each change to the window's pixels until `wanted` holds or the time is up.
  std::optional<Image> wait_for_image(XWindow window, const std::function<bool(const Image&)>& wanted,
                                      std::chrono::milliseconds limit);

  // Asks the window to close, as a window manager's close button does (WM_DELETE_WINDOW).
  void request_close(XWindow window);
  // A primary-button click at a point of the screen, with these keys held ("Shift_L", "Control_L").
  void click(int x, int y, const std::vector<std::string>& held = {});
  // Presses the keys in order and lets them go in reverse order ("Control_L", "Alt_L", "w").
  void press(const std::vector<std::string>& keys);
  // The connection, for what a test does as another client of the display.
  _XDisplay* native() const { return display_; }

 private:
  bool wait_for_event(std::chrono::steady_clock::time_point deadline);
  // Looks again after each event of the root window's children (SubstructureNotify).
  bool wait_until(const std::function<bool()>& holds, std::chrono::milliseconds limit);
  _XDisplay* display_ = nullptr;
  int damage_event_ = 0;
};

}  // namespace test_support::mac::gui
