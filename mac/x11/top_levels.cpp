/*
 * Turns the X window tree into TopLevel records. top_levels walks down from the root and describes
 * each child, while top_level_of climbs from a client window to its frame and describes that. Both
 * rely on describe, which finds the client under the frame and gathers its geometry and
 * properties. Windows can close between any two requests, so a failed query drops that window, and
 * both entry points discard the errors this leaves behind.
 */
#include "mac/x11/top_levels.hpp"

#include <X11/Xlib.h>

#include <algorithm>
#include <deque>

#include "mac/x11/properties.hpp"
#include "mac/x11/xlib.hpp"

namespace mac::x11 {
namespace {

// How deep under a frame a window manager may put the application's window.
constexpr int kClientDepth = 4;

// On failure the list is empty and *parent is not written, so a caller that set it to None
// beforehand can tell.
std::vector<Window> children_of(Connection::Held& held, Window window, Window* parent = nullptr) {
  Window root = None, up = None;
  Window* children = nullptr;
  unsigned count = 0;
  std::vector<Window> list;
  if (xlib().XQueryTree(held.display(), window, &root, &up, &children, &count) != 0) {
    list.assign(children, children + count);
    if (parent != nullptr) *parent = up;
  }
  if (children != nullptr) xlib().XFree(children);
  return list;
}

// The window under the frame that carries WM_STATE, the frame itself included.
std::optional<Window> managed_client(Connection::Held& held, Window frame) {
  // The queue makes the search breadth first, so the window nearest the frame wins when several
  // carry WM_STATE.
  std::deque<std::pair<Window, int>> waiting{{frame, 0}};
  while (!waiting.empty()) {
    const auto [window, depth] = waiting.front();
    waiting.pop_front();
    if (has_property(held, window, "WM_STATE")) return window;
    // The frame has depth 0; windows at depth 4 are still tested, but their children are not
    // queried.
    if (depth == kClientDepth) continue;
    for (const Window child : children_of(held, window)) waiting.emplace_back(child, depth + 1);
  }
  return std::nullopt;
}

// Override-redirect outranks the declared type. Otherwise the first type in the window's own list
// that appears in the table decides, and a window with none of them gets 0.
std::int64_t layer_of(Connection::Held& held, Window client, bool override_redirect) {
  if (override_redirect) return kOverrideRedirectLayer;
  const std::pair<const char*, std::int64_t> kinds[] = {
      {"_NET_WM_WINDOW_TYPE_DESKTOP", kDesktopLayer},
      {"_NET_WM_WINDOW_TYPE_DOCK", kDockLayer},
      {"_NET_WM_WINDOW_TYPE_NOTIFICATION", kNotificationLayer},
  };
  for (const unsigned long type : atom_list(held, client, "_NET_WM_WINDOW_TYPE")) {
    for (const auto& [name, layer] : kinds) {
      if (type == held.atom(name)) return layer;
    }
  }
  return 0;
}

std::optional<TopLevel> describe(Connection::Held& held, Window frame) {
  XWindowAttributes attributes;
  if (xlib().XGetWindowAttributes(held.display(), frame, &attributes) == 0) return std::nullopt;
  const auto managed = managed_client(held, frame);
  TopLevel top;
  top.frame = frame;
  top.client = managed.value_or(frame);
  top.viewable = attributes.map_state == IsViewable;
  top.managed = managed.has_value();
  Window ignored = None;
  int x = 0, y = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  // XGetGeometry gives a position relative to the parent, so the translation overwrites x and y
  // with the client's origin on the root. Without borders, a client at (4, 24) in a frame at (100,
  // 50) ends at (104, 74).
  if (xlib().XGetGeometry(held.display(), top.client, &ignored, &x, &y, &width, &height, &border, &depth) == 0 ||
      xlib().XTranslateCoordinates(held.display(), top.client, held.root(), 0, 0, &x, &y, &ignored) == 0) {
    return std::nullopt;
  }
  top.bounds = {static_cast<double>(x), static_cast<double>(y), static_cast<double>(width),
                static_cast<double>(height)};
  top.pid = window_pid(held, top.client);
  top.app_class = window_class(held, top.client);
  top.title = window_title(held, top.client);
  top.layer = layer_of(held, top.client, attributes.override_redirect != 0);
  return top;
}

}  // namespace

std::vector<TopLevel> top_levels(Connection::Held& held) {
  auto frames = children_of(held, held.root());
  std::reverse(frames.begin(), frames.end());  // the server lists them bottom first
  std::vector<TopLevel> tops;
  for (const Window frame : frames) {
    if (auto top = describe(held, frame)) tops.push_back(std::move(*top));
  }
  (void)held.errors();  // windows that closed meanwhile were left out
  return tops;
}

std::optional<TopLevel> top_level_of(Connection::Held& held, unsigned long client) {
  Window window = client;
  for (;;) {
    Window parent = None;
    children_of(held, window, &parent);
    // None means that the query failed or that the climb began at the root itself.
    if (parent == None) return std::nullopt;
    if (parent == held.root()) break;
    window = parent;
  }
  auto top = describe(held, window);
  (void)held.errors();
  // Refuses an id that is a frame or some inner window, for which describe settles on a different
  // client.
  if (!top || top->client != client) return std::nullopt;
  return top;
}

}  // namespace mac::x11
