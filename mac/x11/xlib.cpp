/*
 * Fills a table of Xlib function pointers from the shared library, so that the program needs no
 * link-time dependency on it. load_xlib keeps either the complete table or the error text, and
 * xlib() reads that same stored result, which is why it may be used only after a successful load.
 */
#include "mac/x11/xlib.hpp"

#include "base/dynamic/library.hpp"
#include "base/try.hpp"

namespace mac::x11 {
namespace {

// A function added to the Xlib struct needs a bind line here as well; without one its pointer
// stays null from the value-initialization and calling it would crash.
std::expected<Xlib, std::string> load() {
  const auto library = TRY(base::dynamic::Library::open("libX11.so.6"));
  Xlib x{};
  TRY(library.bind(x.XInitThreads, "XInitThreads"));
  TRY(library.bind(x.XSetErrorHandler, "XSetErrorHandler"));
  TRY(library.bind(x.XSetIOErrorHandler, "XSetIOErrorHandler"));
  TRY(library.bind(x.XSetIOErrorExitHandler, "XSetIOErrorExitHandler"));
  TRY(library.bind(x.XOpenDisplay, "XOpenDisplay"));
  TRY(library.bind(x.XCloseDisplay, "XCloseDisplay"));
  TRY(library.bind(x.XSync, "XSync"));
  TRY(library.bind(x.XInternAtom, "XInternAtom"));
  TRY(library.bind(x.XGetErrorText, "XGetErrorText"));
  TRY(library.bind(x.XFree, "XFree"));
  TRY(library.bind(x.XQueryTree, "XQueryTree"));
  TRY(library.bind(x.XGetWindowAttributes, "XGetWindowAttributes"));
  TRY(library.bind(x.XGetGeometry, "XGetGeometry"));
  TRY(library.bind(x.XTranslateCoordinates, "XTranslateCoordinates"));
  TRY(library.bind(x.XGetWindowProperty, "XGetWindowProperty"));
  TRY(library.bind(x.XGetImage, "XGetImage"));
  TRY(library.bind(x.XFreePixmap, "XFreePixmap"));
  TRY(library.bind(x.XSendEvent, "XSendEvent"));
  TRY(library.bind(x.XRaiseWindow, "XRaiseWindow"));
  TRY(library.bind(x.XSetInputFocus, "XSetInputFocus"));
  TRY(library.bind(x.XGetSelectionOwner, "XGetSelectionOwner"));
  TRY(library.bind(x.XCheckTypedEvent, "XCheckTypedEvent"));
  TRY(library.bind(x.XCreateRegion, "XCreateRegion"));
  TRY(library.bind(x.XDestroyRegion, "XDestroyRegion"));
  TRY(library.bind(x.XUnionRectWithRegion, "XUnionRectWithRegion"));
  TRY(library.bind(x.XSubtractRegion, "XSubtractRegion"));
  TRY(library.bind(x.XEmptyRegion, "XEmptyRegion"));
  return x;
}

}  // namespace

const std::expected<Xlib, std::string>& load_xlib() {
  // The reference returned stays valid until the process exits, and a failed load is remembered.
  static const auto loaded = load();
  return loaded;
}

}  // namespace mac::x11
