#pragma once
// The test's own look at its X server, independent of the code under test: the stacking order, a
// compositing manager's redirection, and a window manager's part in activating windows.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace test_support::mac {

class XClient {
 public:
  explicit XClient(const std::string& display);  // throws std::runtime_error when it cannot connect
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  // The root's children, front first.
  std::vector<std::uint32_t> stacking();
  // Takes the compositing manager's part: claims the screen's _NET_WM_CM_S0 selection and redirects
  // every top-level window into a pixmap of its own.
  void redirect_windows();
  // Whether some client has the server keep `window` in a pixmap of its own.
  bool redirected(std::uint32_t window);
  // Claims the window manager's part: the root lists _NET_ACTIVE_WINDOW in _NET_SUPPORTED, and
  // requests to map or activate windows come here.
  void manage_windows();
  // The window of the next _NET_ACTIVE_WINDOW request; none when none arrives within 10 s.
  std::optional<std::uint32_t> next_activation();

 private:
  _XDisplay* display_;
};

}  // namespace test_support::mac
