/*
 * Asks for a window to come forward and reports whether the X server raised an error. The root's
 * _NET_SUPPORTED list picks the route: a client message to the window manager, or direct stacking
 * and focus requests.
 */
#include "mac/x11/raise.hpp"

#include <X11/Xlib.h>

#include <algorithm>

#include "mac/x11/properties.hpp"
#include "mac/x11/xlib.hpp"

namespace mac::x11 {
namespace {

// The source of the request, as the window manager should weigh it: a tool acting for the user.
constexpr long kSourceIsPager = 2;

bool manager_activates(Connection::Held& held) {
  const auto supported = atom_list(held, held.root(), "_NET_SUPPORTED");
  return std::find(supported.begin(), supported.end(), held.atom("_NET_ACTIVE_WINDOW")) != supported.end();
}

}  // namespace

bool raise_window(Connection::Held& held, const TopLevel& window) {
  // Errors left from earlier requests are dropped next, so the check at the end concerns this
  // raise alone.
  Display* display = held.display();
  (void)held.errors();
  if (manager_activates(held)) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window.client;
    event.xclient.message_type = held.atom("_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = kSourceIsPager;
    event.xclient.data.l[1] = CurrentTime;
    xlib().XSendEvent(display, held.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  } else {
    // Stacking applies to the root's child, focus to the application's own window.
    xlib().XRaiseWindow(display, window.frame);
    xlib().XSetInputFocus(display, window.client, RevertToParent, CurrentTime);
  }
  return !held.errors();
}

}  // namespace mac::x11
