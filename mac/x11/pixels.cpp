/*
 * Reads window and screen pixels from the X server and converts them to packed 8-bit RGB.
 * window_pixels first tries the pixmap of the window's frame, through composited_pixels, and falls
 * back to the client window itself when that yields nothing; screen_area reads the root window. X
 * errors arrive through the Held connection, so each read is followed by held.errors(), which both
 * waits for the server and clears the error before the next step.
 */
#include "mac/x11/pixels.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "mac/x11/own_redirection.hpp"
#include "mac/x11/xcomposite.hpp"
#include "mac/x11/xlib.hpp"

namespace mac::x11 {
namespace {

// One colour channel of a TrueColor pixel, as 8 bits.
struct Channel {
  unsigned long mask = 0;
  int shift = 0;
  unsigned long largest = 1;  // the channel's own largest value

  // For the mask 0xF800 the shift is 11 and the largest value 31. An empty mask keeps the
  // defaults, whose largest of 1 makes value() return 0 instead of dividing by zero.
  static Channel of_mask(unsigned long mask) {
    if (mask == 0) return {};
    const int shift = std::countr_zero(mask);
    return {mask, shift, mask >> shift};
  }
  // Multiplies before dividing to keep precision: in a 5-bit channel 16 becomes 16 * 255 / 31 =
  // 131, and 31 becomes 255.
  std::uint8_t value(unsigned long pixel) const {
    return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / largest);
  }
};

// Owns the image XGetImage returned. The null test is needed because XDestroyImage is a macro that
// calls through the image.
struct ImageGuard {
  XImage* image;
  ~ImageGuard() {
    if (image != nullptr) XDestroyImage(image);
  }
};

// The channel masks come from the visual, not the image, because a pixmap has no visual and its
// image carries no masks.
Image converted(XImage* image, const Visual* visual) {
  const auto red = Channel::of_mask(visual->red_mask);
  const auto green = Channel::of_mask(visual->green_mask);
  const auto blue = Channel::of_mask(visual->blue_mask);
  Image out{static_cast<std::uint32_t>(image->width), static_cast<std::uint32_t>(image->height), {}};
  // Rows follow each other without padding, three bytes a pixel. The size_t operand comes first so
  // that the product is not computed in 32 bits.
  out.rgb.resize(std::size_t{out.width} * out.height * 3);
  std::uint8_t* target = out.rgb.data();
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      *target++ = red.value(pixel);
      *target++ = green.value(pixel);
      *target++ = blue.value(pixel);
    }
  }
  return out;
}

// Without the extension's library the pixels come from the window itself, as without a compositor.
bool has_composite(Display* display) {
  const auto& composite = load_xcomposite();
  if (!composite) return false;
  // XCompositeNameWindowPixmap needs version 0.2 of the extension: 0.1 is turned down, 0.4 and 1.0
  // pass.
  int event_base = 0, error_base = 0, major = 0, minor = 2;
  return composite->XCompositeQueryExtension(display, &event_base, &error_base) != 0 &&
         composite->XCompositeQueryVersion(display, &major, &minor) != 0 && (major > 0 || minor >= 2);
}

// A compositing manager owns the screen's _NET_WM_CM_S<n> selection.
bool compositing_manager_runs(Connection::Held& held) {
  Display* display = held.display();
  const Atom selection = held.atom("_NET_WM_CM_S" + std::to_string(DefaultScreen(display)));
  return xlib().XGetSelectionOwner(display, selection) != None;
}

// The client's pixels in the pixmap of its frame: the one a compositing manager keeps, or, where no
// manager runs, one the frame is redirected into for this capture. None when the frame has no pixmap
// (a manager that leaves it unredirected, a frame that is not viewable).
std::optional<Image> composited_pixels(Connection::Held& held, const TopLevel& window, const Visual* visual) {
  Display* display = held.display();
  if (!has_composite(display)) return std::nullopt;
  XWindowAttributes frame;
  int x = 0, y = 0;
  Window ignored = None;
  if (xlib().XGetWindowAttributes(display, window.frame, &frame) == 0 ||
      xlib().XTranslateCoordinates(display, window.client, window.frame, 0, 0, &x, &y, &ignored) == 0) {
    return std::nullopt;
  }
  const auto width = static_cast<unsigned>(window.bounds.width), height = static_cast<unsigned>(window.bounds.height);
  // Declared outside the branch so that the redirection lasts until the pixels are read; every
  // return below undoes it.
  std::optional<OwnRedirection> own;
  if (frame.map_state == IsViewable && !compositing_manager_runs(held)) {
    own.emplace(held, window.frame,
                XRectangle{static_cast<short>(x), static_cast<short>(y), static_cast<unsigned short>(width),
                           static_cast<unsigned short>(height)});
  }
  // The call returns an id without waiting for the server, so a refusal shows only in
  // held.errors(), which must come before the id is used.
  const Pixmap pixmap = load_xcomposite()->XCompositeNameWindowPixmap(display, window.frame);
  if (held.errors()) return std::nullopt;  // not redirected
  // The pixmap includes the frame's border, while x and y count from inside it. A client at (4,
  // 24) in a frame with a 1-pixel border is read from (5, 25).
  ImageGuard image{xlib().XGetImage(display, pixmap, x + frame.border_width, y + frame.border_width, width, height,
                                    AllPlanes, ZPixmap)};
  xlib().XFreePixmap(display, pixmap);
  // Asked for even when the image is null, so that a leftover error is not blamed on the fallback
  // read in window_pixels.
  const bool failed = held.errors().has_value();
  if (image.image == nullptr || failed) return std::nullopt;
  // The pixmap has the frame's pixel format, which may differ from the client's.
  return converted(image.image, frame.visual == nullptr ? visual : frame.visual);
}

}  // namespace

std::expected<Image, std::string> window_pixels(Connection::Held& held, const TopLevel& window) {
  Display* display = held.display();
  XWindowAttributes client;
  if (xlib().XGetWindowAttributes(display, window.client, &client) == 0) {
    (void)held.errors();
    return std::unexpected(std::string("the window is gone"));
  }
  if (auto pixels = composited_pixels(held, window, client.visual)) return std::move(*pixels);
  ImageGuard image{xlib().XGetImage(display, window.client, 0, 0, static_cast<unsigned>(client.width),
                             static_cast<unsigned>(client.height), AllPlanes, ZPixmap)};
  // Taken before the null test so that the message can carry the server's text; "no image" stands
  // in when there is none.
  const auto error = held.errors();
  if (image.image == nullptr || error) {
    return std::unexpected("the X server gave no pixels of the window (" +
                           (error ? error->text : std::string("no image")) + ")");
  }
  return converted(image.image, client.visual);
}

std::optional<Image> screen_area(Connection::Held& held, const core::window::WindowBounds& area) {
  Display* display = held.display();
  const int screen = DefaultScreen(display);
  // NaN and infinity have no integer value, so they must not reach the casts below.
  if (!std::isfinite(area.x) || !std::isfinite(area.y) || !std::isfinite(area.width) || !std::isfinite(area.height))
    return std::nullopt;
  // Clips the area to the screen: x = -50 with width 200 leaves 0 to 150.
  const double left = std::max(area.x, 0.0), top = std::max(area.y, 0.0);
  const double right = std::min(area.x + area.width, static_cast<double>(DisplayWidth(display, screen)));
  const double bottom = std::min(area.y + area.height, static_cast<double>(DisplayHeight(display, screen)));
  // An area wholly off the screen gives a negative difference, which must not be cast to unsigned.
  if (right - left < 1 || bottom - top < 1) return std::nullopt;
  // The casts round down, which keeps the request on the screen: 10.6 to 20.4 reads 9 pixels from
  // 10.
  ImageGuard image{xlib().XGetImage(display, held.root(), static_cast<int>(left), static_cast<int>(top),
                             static_cast<unsigned>(right - left), static_cast<unsigned>(bottom - top), AllPlanes,
                             ZPixmap)};
  const bool failed = held.errors().has_value();
  if (image.image == nullptr || failed) return std::nullopt;
  return converted(image.image, DefaultVisual(display, screen));
}

}  // namespace mac::x11
