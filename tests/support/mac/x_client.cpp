/*
 * Talks to a test's X server through Xlib on a connection of its own. Some methods make this
 * client act as compositing or window manager, the others read back what the server holds or has
 * sent. The redirection and the root's event mask end with the connection, so the object must
 * outlive the checks that rely on them. Call manage_windows before next_activation.
 */
#include "tests/support/mac/x_client.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xcomposite.h>
#include <poll.h>

#include <algorithm>
#include <stdexcept>

namespace test_support::mac {

XClient::XClient(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
  if (display_ == nullptr) throw std::runtime_error("cannot connect to " + display);
}

XClient::~XClient() { XCloseDisplay(display_); }

std::vector<std::uint32_t> XClient::stacking() {
  Window root = None, parent = None;
  Window* children = nullptr;
  unsigned count = 0;
  std::vector<std::uint32_t> order;
  if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) != 0) {
    order.assign(children, children + count);
    // XQueryTree lists children bottom to top, so a, b, c becomes c, b, a. A failed query leaves
    // the list empty.
    std::reverse(order.begin(), order.end());
  }
  if (children != nullptr) XFree(children);
  return order;
}

void XClient::redirect_windows() {
  const Window root = DefaultRootWindow(display_);
  const Window owner = XCreateSimpleWindow(display_, root, 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(display_, XInternAtom(display_, "_NET_WM_CM_S0", False), owner, CurrentTime);
  XCompositeRedirectSubwindows(display_, root, CompositeRedirectAutomatic);
  // Xlib buffers requests; the round trip makes them take effect before other connections look.
  XSync(display_, False);
}

namespace {

bool refused = false;
// Xlib's default handler ends the process on an error, so this one only records it.
int note_refusal(Display*, XErrorEvent*) {
  refused = true;
  return 0;
}

}  // namespace

bool XClient::redirected(std::uint32_t window) {
  XSync(display_, False);
  refused = false;
  const auto before = XSetErrorHandler(note_refusal);
  const Pixmap pixmap = XCompositeNameWindowPixmap(display_, window);  // refused for a window without one
  // The refusal arrives asynchronously; without this round trip it would reach the restored
  // handler and `refused` would still be false.
  XSync(display_, False);
  XSetErrorHandler(before);
  if (!refused) XFreePixmap(display_, pixmap);
  return !refused;
}

void XClient::manage_windows() {
  const Window root = DefaultRootWindow(display_);
  const Atom active = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
  XChangeProperty(display_, root, XInternAtom(display_, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&active), 1);
  XSelectInput(display_, root, SubstructureRedirectMask);
  XSync(display_, False);
}

std::optional<std::uint32_t> XClient::next_activation() {
  const Atom active = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
  for (;;) {
    // Drained before polling, because events Xlib has already read into its queue no longer make
    // the socket readable.
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == ClientMessage && event.xclient.message_type == active) {
        return static_cast<std::uint32_t>(event.xclient.window);
      }
    }
    pollfd waiting{ConnectionNumber(display_), POLLIN, 0};
    if (::poll(&waiting, 1, 10'000) != 1) return std::nullopt;
  }
}

}  // namespace test_support::mac
