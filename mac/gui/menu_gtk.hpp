#pragma once
// The menu bar as GTK widgets, for one window.
#include <gtk/gtk.h>

#include "mac/gui/menu.hpp"

namespace mac::gui {

class Application;
class Window;

GtkWidget* build_menu_bar(const MenuBar& bar, Application& application, Window& window);

}  // namespace mac::gui
