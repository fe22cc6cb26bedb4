#pragma once
// Xlib's functions, taken from libX11 when the first connection opens: the roles that never look at
// other applications' windows (the service, the command-line client, the helpers) do not load it.
// Xlib's macros (DefaultRootWindow, XGetPixel, XDestroyImage, ...) read the display or call through the
// image's own table, so they need nothing from here.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <expected>
#include <string>

namespace mac::x11 {

struct Xlib {
  decltype(&::XInitThreads) XInitThreads;
  decltype(&::XSetErrorHandler) XSetErrorHandler;
  decltype(&::XSetIOErrorHandler) XSetIOErrorHandler;
  decltype(&::XSetIOErrorExitHandler) XSetIOErrorExitHandler;
  decltype(&::XOpenDisplay) XOpenDisplay;
  decltype(&::XCloseDisplay) XCloseDisplay;
  decltype(&::XSync) XSync;
  decltype(&::XInternAtom) XInternAtom;
  decltype(&::XGetErrorText) XGetErrorText;
  decltype(&::XFree) XFree;
  decltype(&::XQueryTree) XQueryTree;
  decltype(&::XGetWindowAttributes) XGetWindowAttributes;
  decltype(&::XGetGeometry) XGetGeometry;
  decltype(&::XTranslateCoordinates) XTranslateCoordinates;
  decltype(&::XGetWindowProperty) XGetWindowProperty;
  decltype(&::XGetImage) XGetImage;
  decltype(&::XFreePixmap) XFreePixmap;
  decltype(&::XSendEvent) XSendEvent;
  decltype(&::XRaiseWindow) XRaiseWindow;
  decltype(&::XSetInputFocus) XSetInputFocus;
  decltype(&::XGetSelectionOwner) XGetSelectionOwner;
  decltype(&::XCheckTypedEvent) XCheckTypedEvent;
  decltype(&::XCreateRegion) XCreateRegion;
  decltype(&::XDestroyRegion) XDestroyRegion;
  decltype(&::XUnionRectWithRegion) XUnionRectWithRegion;
  decltype(&::XSubtractRegion) XSubtractRegion;
  decltype(&::XEmptyRegion) XEmptyRegion;
};

// Loaded on the first call; else the text naming the library or the symbol that is missing.
const std::expected<Xlib, std::string>& load_xlib();

// The table, for code that holds an open connection (opening one loaded it).
inline const Xlib& xlib() { return load_xlib().value(); }

}  // namespace mac::x11
