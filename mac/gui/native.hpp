#pragma once
// The GTK and WebKit objects behind a window, for the shell's own parts (HUD panels, window chrome) and
// for tests that look at the toolkit's state. Main thread only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include "mac/gui/rgba.hpp"
#include "mac/gui/window.hpp"

namespace mac::gui {

struct Window::Native {
  Application* application = nullptr;
  WindowOptions options;
  GtkWidget* window = nullptr;  // null once it is destroyed
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* manager = nullptr;
  GtkCssProvider* css = nullptr;
  Rgba background;
  Rgba view_background;
};

inline GtkWindow* native_window(const Window& window) {
  return window.native().window != nullptr ? GTK_WINDOW(window.native().window) : nullptr;
}
inline WebKitWebView* native_web_view(const Window& window) {
  return window.native().window != nullptr ? window.native().view : nullptr;
}

}  // namespace mac::gui
