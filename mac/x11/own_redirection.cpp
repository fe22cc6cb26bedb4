#include "mac/x11/own_redirection.hpp"

#include <poll.h>

#include "mac/x11/xcomposite.hpp"
#include "mac/x11/xdamage.hpp"
#include "mac/x11/xlib.hpp"

namespace mac::x11 {
namespace {

using Clock = std::chrono::steady_clock;

std::optional<int> damage_event_of(Display* display) {
  const auto& damage = load_xdamage();
  int event_base = 0, error_base = 0;
  if (!damage || damage->XDamageQueryExtension(display, &event_base, &error_base) == 0) return std::nullopt;
  return event_base + XDamageNotify;
}

// The part of the content that nothing has been painted into yet.
class Unpainted {
 public:
  explicit Unpainted(XRectangle content) : region_(xlib().XCreateRegion()) {
    xlib().XUnionRectWithRegion(&content, region_, region_);
  }
  ~Unpainted() { xlib().XDestroyRegion(region_); }
  Unpainted(const Unpainted&) = delete;
  Unpainted& operator=(const Unpainted&) = delete;

  void painted(XRectangle area) {
    Region part = xlib().XCreateRegion();
    xlib().XUnionRectWithRegion(&area, part, part);
    xlib().XSubtractRegion(region_, part, region_);
    xlib().XDestroyRegion(part);
  }
  bool none() const { return xlib().XEmptyRegion(region_) != 0; }

 private:
  Region region_;
};

// The server reports, as damage, the part of the window it copies from the screen at the redirection
// and every part painted after it: once the reports cover the content, all of it is in the pixmap.
void wait_for_paint(Display* display, unsigned long damage, int damage_event, XRectangle content) {
  Unpainted unpainted(content);
  const auto deadline = Clock::now() + kRepaintWait;
  for (;;) {
    XEvent event;
    while (xlib().XCheckTypedEvent(display, damage_event, &event)) {
      const auto& report = reinterpret_cast<const XDamageNotifyEvent&>(event);
      if (report.damage == damage) unpainted.painted(report.area);
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (unpainted.none() || left.count() <= 0) return;
    pollfd readable{ConnectionNumber(display), POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(left.count())) == 1 && (readable.revents & (POLLHUP | POLLERR))) return;
  }
}

}  // namespace

OwnRedirection::OwnRedirection(Connection::Held& held, unsigned long window, XRectangle content)
    : held_(held), window_(window), damage_event_(damage_event_of(held.display())) {
  Display* display = held.display();
  // Watched from before the redirection, so that the part it copies from the screen is reported too.
  if (damage_event_) {
    damage_ = load_xdamage()->XDamageCreate(display, window, XDamageReportRawRectangles);
    if (held.errors()) damage_ = 0;
  }
  load_xcomposite()->XCompositeRedirectWindow(display, window, CompositeRedirectAutomatic);
  redirected_ = !held.errors();
  if (redirected_ && damage_ != 0) wait_for_paint(display, damage_, *damage_event_, content);
}

OwnRedirection::~OwnRedirection() {
  Display* display = held_.display();
  if (damage_ != 0) load_xdamage()->XDamageDestroy(display, damage_);
  if (redirected_) load_xcomposite()->XCompositeUnredirectWindow(display, window_, CompositeRedirectAutomatic);
  (void)held_.errors();  // the window may have gone in the meantime
  // Nothing else reads this connection's events: the reports left over would stay queued for good.
  XEvent event;
  while (damage_event_ && xlib().XCheckTypedEvent(display, *damage_event_, &event)) {
  }
}

}  // namespace mac::x11
