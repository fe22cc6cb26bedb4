/*
 * Looks at and drives the windows of other X clients over a connection of its own. Queries send a
 * request and wait for the reply, and turn a vanished window into an empty result by means of a
 * scoped error handler. The waits share one event queue: root window events wake the search for
 * windows, DAMAGE events wake the search for an image, and each wait throws away the events it
 * takes out. Input is faked through XTest and only flushed, so its effect has to be waited for
 * separately.
 */
#include "tests/support/mac/gui/x_display.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <stdexcept>

namespace test_support::mac::gui {
namespace {

using Clock = std::chrono::steady_clock;

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

// Xlib's default handler ends the process on an error; with this one the failed call just reports
// failure to its caller.
int ignore_error(Display*, XErrorEvent*) { return 0; }

// Windows of other clients come and go while the test looks at them: an X error on one means it has
// gone, never that the test should end.
class ErrorsIgnored {
 public:
  explicit ErrorsIgnored(Display* display) : display_(display), previous_(XSetErrorHandler(ignore_error)) {}
  // Errors arrive asynchronously, so the sync draws in those of requests already sent while they
  // are still ignored. The handler is global to the process; nested guards, as when mapped_windows
  // calls strings, put the handlers back in reverse order.
  ~ErrorsIgnored() {
    XSync(display_, False);
    XSetErrorHandler(previous_);
  }

 private:
  Display* display_;
  int (*previous_)(Display*, XErrorEvent*);
};

}  // namespace

XDisplay::XDisplay() {
  display_ = XOpenDisplay(nullptr);
  if (display_ == nullptr) throw std::runtime_error("the test's X server cannot be reached");
  int damage_error = 0;
  if (!XDamageQueryExtension(display_, &damage_event_, &damage_error)) throw std::runtime_error("the X server lacks DAMAGE");
  // Without this selection the server would not report windows being created, mapped or destroyed,
  // and wait_until would have nothing to wake it.
  XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
}

XDisplay::~XDisplay() { XCloseDisplay(display_); }

std::vector<XWindow> XDisplay::mapped_windows(std::string_view instance) {
  const ErrorsIgnored guard(display_);
  std::vector<XWindow> found;
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return found;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    // The call returns zero for a window that went away after the tree was read; such a window is
    // skipped like an unmapped one.
    if (!XGetWindowAttributes(display_, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    const auto names = strings(children[i], "WM_CLASS");
    // WM_CLASS holds the instance and then the class, so the first text is the instance.
    if (!names.empty() && names.front() == instance) found.push_back(children[i]);
  }
  if (children != nullptr) XFree(children);
  return found;
}

bool XDisplay::wait_for_event(Clock::time_point deadline) {
  // Events that Xlib has already read into its queue no longer make the socket readable, so the
  // queue is asked before polling. XPending also flushes requests that are still buffered.
  if (XPending(display_) > 0) return true;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // The cast drops fractions: with 0.9 ms left this is 0 and counts as time up.
  if (left <= 0) return false;
  pollfd watched{.fd = ConnectionNumber(display_), .events = POLLIN, .revents = 0};
  return ::poll(&watched, 1, int(left)) > 0 && XPending(display_) > 0;
}

bool XDisplay::wait_until(const std::function<bool()>& holds, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // Checked before the first wait, so a condition that already holds succeeds even with a limit
    // of zero. The event taken below only triggers another look; its content is not used.
    if (holds()) return true;
    if (!wait_for_event(deadline)) return false;
    XEvent event;
    XNextEvent(display_, &event);
  }
}

std::optional<XWindow> XDisplay::wait_for_window(std::string_view instance, std::chrono::milliseconds limit) {
  std::optional<XWindow> found;
  wait_until([&] {
    const auto windows = mapped_windows(instance);
    if (!windows.empty()) found = windows.front();
    return found.has_value();
  }, limit);
  return found;
}

std::vector<std::string> XDisplay::strings(XWindow window, const char* property) {
  const ErrorsIgnored guard(display_);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<std::string> texts;
  // The length is counted in 32-bit units, so at most 4096 * 4 = 16384 bytes are read and a longer
  // property is cut off there.
  if (XGetWindowProperty(display_, window, atom(display_, property), 0, 4096, False, AnyPropertyType, &type, &format,
                         &items, &after, &data) != Success || data == nullptr) {
    return texts;
  }
  if (format == 8) {
    const std::string all(reinterpret_cast<const char*>(data), items);
    std::size_t start = 0;
    // A final NUL adds no empty text, but one between two NULs is kept: "notes\0Notes\0" gives
    // "notes" and "Notes", while "a\0\0b" gives "a", "" and "b".
    while (start < all.size()) {
      const auto end = all.find('\0', start);
      texts.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  XFree(data);
  return texts;
}

std::optional<std::string> XDisplay::text(XWindow window, const char* property) {
  const auto texts = strings(window, property);
  if (texts.empty()) return std::nullopt;
  return texts.front();
}

std::optional<long> XDisplay::cardinal(XWindow window, const char* property) {
  const ErrorsIgnored guard(display_);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display_, window, atom(display_, property), 0, 1, False, XA_CARDINAL, &type, &format, &items,
                         &after, &data) != Success || data == nullptr) {
    return std::nullopt;
  }
  std::optional<long> value;
  // Xlib hands over items of format 32 as C longs, whatever the size of a long. A property of
  // another type comes back with no items and so gives no value.
  if (format == 32 && items == 1) value = *reinterpret_cast<long*>(data);
  XFree(data);
  return value;
}

std::optional<std::pair<int, int>> XDisplay::minimum_size(XWindow window) {
  XSizeHints hints{};
  long supplied = 0;
  if (!XGetWMNormalHints(display_, window, &hints, &supplied) || !(hints.flags & PMinSize)) return std::nullopt;
  return std::pair{hints.min_width, hints.min_height};
}

Geometry XDisplay::geometry(XWindow window) {
  const ErrorsIgnored guard(display_);
  // Zeroed so that a window that has gone yields a width and height of 0, which capture takes as
  // nothing to read.
  XWindowAttributes attributes{};
  XGetWindowAttributes(display_, window, &attributes);
  int x = 0;
  int y = 0;
  Window child = 0;
  // The position in the attributes is relative to the parent; translating the window's own origin
  // gives it relative to the root.
  XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
  return {x, y, attributes.width, attributes.height};
}

Image XDisplay::capture(XWindow window) {
  const Geometry frame = geometry(window);
  const ErrorsIgnored guard(display_);
  Image image;
  if (frame.width <= 0 || frame.height <= 0) return image;
  XImage* shot = XGetImage(display_, window, 0, 0, unsigned(frame.width), unsigned(frame.height), AllPlanes, ZPixmap);
  // The server refuses the image when, for example, the window is unmapped or partly off the
  // screen; the caller then gets an image of size 0 with no pixels.
  if (shot == nullptr) return image;
  image.width = frame.width;
  image.height = frame.height;
  image.pixels.resize(std::size_t(frame.width) * std::size_t(frame.height));
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      // Rows follow each other without gaps: with a width of 10, the pixel at x 2, y 1 has index 1
      // * 10 + 2 = 12. The mask drops whatever lies above the 24 colour bits.
      image.pixels[std::size_t(y) * std::size_t(frame.width) + std::size_t(x)] = std::uint32_t(XGetPixel(shot, x, y) & 0xffffff);
    }
  }
  XDestroyImage(shot);
  return image;
}

std::optional<Image> XDisplay::wait_for_image(XWindow window, const std::function<bool(const Image&)>& wanted,
                                              std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  const ErrorsIgnored guard(display_);  // the window may go while the test waits
  const Damage damage = XDamageCreate(display_, window, XDamageReportNonEmpty);
  std::optional<Image> found;
  for (;;) {
    // The server reports only the step from no damage to some, so the damage is cleared to arm the
    // next report. This has to come before the capture: a change during or after the capture then
    // raises a new event instead of being lost.
    XDamageSubtract(display_, damage, None, None);
    XSync(display_, False);
    Image image = capture(window);
    // The image may be empty when the capture failed, so wanted has to check the size before it
    // reads a pixel.
    if (wanted(image)) {
      found = std::move(image);
      break;
    }
    bool damaged = false;
    while (!damaged && wait_for_event(deadline)) {
      XEvent event;
      XNextEvent(display_, &event);
      // The server assigns the extension's event numbers at run time, hence the base asked for in
      // the constructor. Other events are dropped and the wait goes on to the same deadline.
      damaged = event.type == damage_event_ + XDamageNotify;
    }
    if (!damaged) break;
  }
  XDamageDestroy(display_, damage);
  return found;
}

void XDisplay::request_close(XWindow window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = atom(display_, "WM_PROTOCOLS");
  event.xclient.format = 32;
  event.xclient.data.l[0] = long(atom(display_, "WM_DELETE_WINDOW"));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window.
  XSendEvent(display_, window, False, NoEventMask, &event);
  XFlush(display_);
}

void XDisplay::click(int x, int y, const std::vector<std::string>& held) {
  // The pointer moves first, as a button event lands wherever the pointer is; -1 stands for the
  // screen it is on.
  XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
  std::vector<KeyCode> keys;
  for (const auto& name : held) keys.push_back(XKeysymToKeycode(display_, XStringToKeysym(name.c_str())));
  for (const KeyCode key : keys) XTestFakeKeyEvent(display_, key, True, CurrentTime);
  XTestFakeButtonEvent(display_, 1, True, CurrentTime);
  XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  for (auto key = keys.rbegin(); key != keys.rend(); ++key) XTestFakeKeyEvent(display_, *key, False, CurrentTime);
  XFlush(display_);
}

// All keys go down before the first comes up: for "Control_L", "w" the order is Control_L down, w
// down, w up, Control_L up, so the modifier is held for the whole of the other key's stroke.
void XDisplay::press(const std::vector<std::string>& keys) {
  std::vector<KeyCode> codes;
  for (const auto& name : keys) codes.push_back(XKeysymToKeycode(display_, XStringToKeysym(name.c_str())));
  for (const KeyCode code : codes) XTestFakeKeyEvent(display_, code, True, CurrentTime);
  for (auto code = codes.rbegin(); code != codes.rend(); ++code) XTestFakeKeyEvent(display_, *code, False, CurrentTime);
  XFlush(display_);
}

}  // namespace test_support::mac::gui
