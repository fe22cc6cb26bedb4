/*
 * Turns the menu data into GTK widgets by walking it recursively: a submenu entry builds a menu of
 * its own, while a leaf gets its accelerator, if it has one, and a heap-allocated Action that
 * travels with its activate signal. Choosing a leaf by mouse or by key ends in on_activate, which
 * switches on the kind and calls the application, the web view or the GTK window. One accelerator
 * group serves the whole bar.
 */
#include "mac/gui/menu_gtk.hpp"

#include "mac/gui/application.hpp"
#include "mac/gui/native.hpp"

namespace mac::gui {
namespace {

// What a menu item needs when it is activated. The kind and id are copies, so the MenuBar may go
// once the widgets are built; the application and the window are borrowed and must outlive the
// item.
struct Action {
  Application* application;
  Window* window;
  MenuItem::Kind kind;
  std::string id;
};

// GLib calls this when the signal connection goes, at the latest with the widget, so an Action
// lives exactly as long as something can still activate it.
void free_action(gpointer data, GClosure*) { delete static_cast<Action*>(data); }

void show_about(const AppInfo& info) {
  GtkWidget* about = gtk_about_dialog_new();
  gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(about), info.name.c_str());
  gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(about), info.version.c_str());
  g_signal_connect(about, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show_all(about);
}

void edit(Window& window, const char* command) {
  if (WebKitWebView* view = native_web_view(window)) webkit_web_view_execute_editing_command(view, command);
}

void on_activate(GtkMenuItem*, gpointer data) {
  const auto& action = *static_cast<Action*>(data);
  using Kind = MenuItem::Kind;
  switch (action.kind) {
    case Kind::custom: action.application->menu_chosen(action.id); break;
    case Kind::about: show_about(action.application->info()); break;
    case Kind::quit: action.application->exit(0); break;
    case Kind::undo: edit(*action.window, WEBKIT_EDITING_COMMAND_UNDO); break;
    case Kind::redo: edit(*action.window, WEBKIT_EDITING_COMMAND_REDO); break;
    case Kind::cut: edit(*action.window, WEBKIT_EDITING_COMMAND_CUT); break;
    case Kind::copy: edit(*action.window, WEBKIT_EDITING_COMMAND_COPY); break;
    case Kind::paste: edit(*action.window, WEBKIT_EDITING_COMMAND_PASTE); break;
    case Kind::select_all: edit(*action.window, WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
    case Kind::minimize:
      if (GtkWindow* window = native_window(*action.window)) gtk_window_iconify(window);
      break;
    // gtk_window_close goes through the delete-event, so on_delete in window.cpp can still turn
    // the request into an exit of the application; Window::close() destroys the window without
    // asking.
    case Kind::close_window:
      if (GtkWindow* window = native_window(*action.window)) gtk_window_close(window);
      break;
    case Kind::submenu:
    case Kind::separator: break;
  }
}

// Declared ahead because build_menu and build_item call each other, which lets submenus nest.
GtkWidget* build_item(const MenuItem& item, Application& application, Window& window, GtkAccelGroup* accelerators);

GtkWidget* build_menu(const std::vector<MenuItem>& items, Application& application, Window& window,
                      GtkAccelGroup* accelerators) {
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_set_accel_group(GTK_MENU(menu), accelerators);
  for (const auto& item : items) gtk_menu_shell_append(GTK_MENU_SHELL(menu), build_item(item, application, window, accelerators));
  return menu;
}

GtkWidget* build_item(const MenuItem& item, Application& application, Window& window, GtkAccelGroup* accelerators) {
  if (item.kind == MenuItem::Kind::separator) return gtk_separator_menu_item_new();
  GtkWidget* widget = gtk_menu_item_new_with_label(item.title.c_str());
  gtk_widget_set_sensitive(widget, item.enabled);
  // Returns before the signal is connected, so opening a submenu runs no Action; an accelerator
  // set on a submenu is ignored.
  if (item.kind == MenuItem::Kind::submenu) {
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), build_menu(item.items, application, window, accelerators));
    return widget;
  }
  if (!item.accelerator.empty()) {
    guint key = 0;
    GdkModifierType modifiers{};
    // On X11 "<Primary>q" gives the key q with Control. Text that GTK cannot parse leaves key at
    // 0, and the item then goes without a shortcut.
    gtk_accelerator_parse(item.accelerator.c_str(), &key, &modifiers);
    if (key != 0) gtk_widget_add_accelerator(widget, "activate", accelerators, key, modifiers, GTK_ACCEL_VISIBLE);
  }
  g_signal_connect_data(widget, "activate", G_CALLBACK(on_activate),
                        new Action{&application, &window, item.kind, item.id}, free_action, GConnectFlags{});
  return widget;
}

}  // namespace

GtkWidget* build_menu_bar(const MenuBar& bar, Application& application, Window& window) {
  GtkAccelGroup* accelerators = gtk_accel_group_new();
  if (GtkWindow* toplevel = native_window(window)) gtk_window_add_accel_group(toplevel, accelerators);
  GtkWidget* widget = gtk_menu_bar_new();
  for (const auto& entry : bar.entries) {
    gtk_menu_shell_append(GTK_MENU_SHELL(widget), build_item(entry, application, window, accelerators));
  }
  // Drops the reference from creation; the window and the menus that use the group hold their own.
  g_object_unref(accelerators);
  return widget;
}

}  // namespace mac::gui
