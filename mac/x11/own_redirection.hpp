#pragma once
// A window redirected by this process for one capture. Without a compositing manager the server keeps
// no pixels of the parts of a window that others cover; redirected, the window gets a pixmap of its own
// that holds all of it. The parts that were covered are painted into it anew, by the server where it
// knows the window's background and by the client on the exposure the redirection sends it, so the
// object waits for that paint, and undoes the redirection when dropped.
#include <X11/Xlib.h>

#include <chrono>
#include <optional>

#include "mac/x11/connection.hpp"

namespace mac::x11 {

// How long a client may take to paint what was covered; one that takes longer is captured with what
// the server holds by then.
inline constexpr std::chrono::milliseconds kRepaintWait{500};

class OwnRedirection {
 public:
  // Redirects `window`, which must be viewable, and waits until all of `content` (in the window's own
  // coordinates) is in its pixmap; without the Damage extension, only until the server has painted
  // what it paints itself. When the server refuses (another client redirects the window by hand, so it
  // has a pixmap already), nothing is done.
  OwnRedirection(Connection::Held& held, unsigned long window, XRectangle content);
  ~OwnRedirection();
  OwnRedirection(const OwnRedirection&) = delete;
  OwnRedirection& operator=(const OwnRedirection&) = delete;

 private:
  Connection::Held& held_;
  const unsigned long window_;
  std::optional<int> damage_event_;  // the Damage extension's event code on this display
  unsigned long damage_ = 0;         // none: 0
  bool redirected_ = false;
};

}  // namespace mac::x11
