/*
 * Finds two of the application's windows by title and makes one transient for the other, so that
 * the window manager keeps the child above its parent. Main thread only, as it walks the window
 * map.
 */
#include "mac/gui/child_window.hpp"

#include "mac/gui/application.hpp"
#include "mac/gui/native.hpp"

namespace mac::gui {
namespace {

// With equal titles the first in label order wins; windows without a native window or title are
// passed over.
GtkWindow* window_titled(const Application& application, std::string_view title) {
  for (const auto& window : application.windows()) {
    GtkWindow* native = native_window(*window);
    if (native == nullptr) continue;
    const char* shown = gtk_window_get_title(native);
    if (shown != nullptr && std::string_view(shown) == title) return native;
  }
  return nullptr;
}

}  // namespace

std::expected<void, MacError> attach_child_window(Application& application, std::string_view main_title,
                                                  std::string_view child_title) {
  GtkWindow* parent = window_titled(application, main_title);
  if (parent == nullptr) return std::unexpected(MacError::Unavailable{"the main window is not available"});
  GtkWindow* child = window_titled(application, child_title);
  if (child == nullptr) return std::unexpected(MacError::Unavailable{"the link window is not available"});
  // An existing parent is kept, so a repeated call changes nothing.
  if (gtk_window_get_transient_for(child) == nullptr) gtk_window_set_transient_for(child, parent);
  return {};
}

}  // namespace mac::gui
