/*
 * Registers one global key with the X server and hands its presses to a callback with a window
 * number. Registering and releasing both go through run_on_main to the main thread, where they
 * work on the single Registry; the root window filter reads that same Registry when a key event
 * arrives. A set handler is the mark that the key is registered: it is stored last, after the
 * grabs and the filter, and cleared first on release. The token given to the caller carries the
 * release.
 */
#include "mac/gui/window_hot_key.hpp"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <array>
#include <mutex>
#include <optional>
#include <string>

#include "mac/main_thread/run_on_main.hpp"
#include "mac/windows/windows.hpp"

namespace mac::gui {
namespace {

constexpr unsigned kHotKeyModifiers = ControlMask | Mod1Mask;  // Control and Alt (Option)

// The process's one registration. The lock is held while the key is registered or released and
// while the callback runs; the grabs and the filter belong to the main thread.
struct Registry {
  std::mutex lock;
  std::optional<hotkey::WindowHandler> handler;
  std::shared_ptr<WindowSystem> windows;
  // The key and its modifier sets are kept from the grab, so a release undoes exactly those
  // combinations even if the keyboard mapping has changed since.
  KeyCode key = 0;
  std::array<unsigned, 4> grabbed{};
};

Registry& registry() {
  static auto* const made = new Registry();  // lives as long as the process: the root filter points at it
  return *made;
}

// The modifier bit Num Lock sets on this server; Mod2 where no modifier holds it.
unsigned num_lock_mask(Display* display) {
  const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
  unsigned mask = 0;
  if (XModifierKeymap* map = XGetModifierMapping(display); map != nullptr) {
    for (int modifier = 0; modifier < 8 && mask == 0; ++modifier) {
      for (int at = 0; at < map->max_keypermod; ++at) {
        // The map has eight rows of max_keypermod keycodes, with 0 in unused places, so a server
        // without a Num Lock key (keycode 0) must not be compared. A match in row 4 gives 1u << 4
        // = 16, which is Mod2Mask.
        if (num_lock != 0 && map->modifiermap[modifier * map->max_keypermod + at] == num_lock) mask = 1u << modifier;
      }
    }
    XFreeModifiermap(map);
  }
  return mask != 0 ? mask : Mod2Mask;
}

// X ignores the release of a combination this client does not hold, so this also serves after a
// partly refused grab.
void ungrab(Display* display, const Registry& held) {
  for (const unsigned modifiers : held.grabbed) XUngrabKey(display, held.key, modifiers, DefaultRootWindow(display));
}

GdkFilterReturn on_root_event(GdkXEvent* native, GdkEvent*, gpointer data) {
  const auto* event = static_cast<XEvent*>(native);
  auto& held = *static_cast<Registry*>(data);
  // Only the two required bits are tested, since the state also carries the locks: with Caps Lock
  // and Num Lock on Mod2 it is 30, and 30 & 12 is still 12. Other events, key releases among them,
  // go on to GDK.
  if (event->type != KeyPress || event->xkey.keycode != held.key ||
      (event->xkey.state & kHotKeyModifiers) != kHotKeyModifiers) {
    return GDK_FILTER_CONTINUE;
  }
  // From here on the press is ours, so it is removed even when there is no window to report.
  if (!held.windows) return GDK_FILTER_REMOVE;
  // The window is looked up before the lock is taken, so the lock covers the callback but not this
  // query.
  const auto window = windows::front_window_outside_this_process(*held.windows);
  if (!window || *window == 0) return GDK_FILTER_REMOVE;
  std::lock_guard hold(held.lock);
  if (held.handler) (*held.handler)(*window);
  return GDK_FILTER_REMOVE;
}

std::expected<void, MacError> grab_on_main(hotkey::WindowHandler handler, std::shared_ptr<WindowSystem> windows) {
  Registry& held = registry();
  std::lock_guard hold(held.lock);
  if (held.handler) return std::unexpected(MacError::Failed{"Control-Option-W is already registered"});
  GdkDisplay* gdk_display = gdk_display_get_default();
  if (gdk_display == nullptr || !GDK_IS_X11_DISPLAY(gdk_display)) {
    return std::unexpected(MacError::Failed{"Could not install the window shortcut handler (no X display)"});
  }
  Display* display = gdk_x11_display_get_xdisplay(gdk_display);
  const unsigned num_lock = num_lock_mask(display);
  held.key = XKeysymToKeycode(display, XK_w);
  // X matches the modifiers of a grab exactly, so each lock state needs its own. With Num Lock on
  // Mod2 the four sets are 12, 14, 28 and 30.
  held.grabbed = {kHotKeyModifiers, kHotKeyModifiers | LockMask, kHotKeyModifiers | num_lock,
                  kHotKeyModifiers | LockMask | num_lock};
  // A refused XGrabKey is reported later as an X error, which would otherwise reach GDK's handler
  // and end the program. The trap collects it, and the pop waits for the server before giving the
  // code, 0 for none.
  gdk_x11_display_error_trap_push(gdk_display);
  for (const unsigned modifiers : held.grabbed) {
    // With owner_events False the presses are reported on the root window, where the filter sits;
    // the asynchronous modes keep the keyboard and pointer from freezing during the grab.
    XGrabKey(display, held.key, modifiers, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync);
  }
  if (const int refused = gdk_x11_display_error_trap_pop(gdk_display); refused != 0) {
    // The grabs that succeeded go too; another client's are not ours to touch.
    gdk_x11_display_error_trap_push(gdk_display);
    ungrab(display, held);
    XSync(display, False);
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    return std::unexpected(MacError::Failed{"Control-Option-W is already used by another app (" +
                                            std::to_string(refused) + ")"});
  }
  // Added only once all four grabs hold, so the failure paths above have no filter to take away.
  gdk_window_add_filter(gdk_get_default_root_window(), on_root_event, &held);
  held.windows = std::move(windows);
  held.handler = std::move(handler);
  return {};
}

void release_on_main() {
  Registry& held = registry();
  std::lock_guard hold(held.lock);
  // With nothing registered there is neither a grab nor a filter to undo.
  if (!held.handler) return;
  held.handler.reset();
  GdkDisplay* gdk_display = gdk_display_get_default();
  if (gdk_display != nullptr && GDK_IS_X11_DISPLAY(gdk_display)) {
    gdk_x11_display_error_trap_push(gdk_display);
    Display* display = gdk_x11_display_get_xdisplay(gdk_display);
    ungrab(display, held);
    XSync(display, False);  // another client may grab the key the moment this returns
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
  }
  // GDK finds the filter by function and data together, so both must be the same as when it was
  // added.
  gdk_window_remove_filter(gdk_get_default_root_window(), on_root_event, &held);
}

class XWindowHotKeys : public hotkey::HotKeyRegistry {
 public:
  XWindowHotKeys(std::shared_ptr<WindowSystem> windows, Timings timings)
      : windows_(std::move(windows)), timings_(timings) {}

  std::expected<hotkey::WindowHotKey, MacError> register_window_hot_key(hotkey::WindowHandler handler) override {
    auto grabbed = main_thread::run_on_main(
        "registering the window shortcut",
        [handler = std::move(handler), windows = windows_]() mutable { return grab_on_main(std::move(handler), windows); },
        timings_);
    if (!grabbed) return std::unexpected(std::move(grabbed.error()));
    // The token captures the timings alone and releases through the process's Registry, so it may
    // outlive this object. A failed release is not reported.
    return hotkey::WindowHotKey([timings = timings_] {
      (void)main_thread::run_on_main("releasing the window shortcut", release_on_main, timings);
    });
  }

 private:
  std::shared_ptr<WindowSystem> windows_;
  Timings timings_;
};

}  // namespace

std::shared_ptr<hotkey::HotKeyRegistry> window_hot_keys(std::shared_ptr<WindowSystem> windows, Timings timings) {
  return std::make_shared<XWindowHotKeys>(std::move(windows), timings);
}

}  // namespace mac::gui
