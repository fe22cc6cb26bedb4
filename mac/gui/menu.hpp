#pragma once
// The menu bar as data: entries that are submenus, each with its items. Items of the shell's own kinds
// (About, Quit, the editing commands, Minimize, Close Window) do their work in the shell; a custom item
// reaches the application's menu handler with its id. The bar is shown at the top of the windows that
// ask for it.
#include <string>
#include <string_view>
#include <vector>

namespace mac::gui {

struct MenuItem {
  enum class Kind { custom, submenu, separator, about, quit, undo, redo, cut, copy, paste, select_all, minimize, close_window };
  Kind kind = Kind::custom;
  std::string id{};         // custom items
  std::string title{};
  bool enabled = true;
  std::string accelerator{};  // in GTK's notation ("<Primary>q"); empty: none
  std::vector<MenuItem> items{};  // submenus
};

struct MenuBar {
  std::vector<MenuItem> entries;
};

// The application menu first (About, Quit), then Edit and Window.
MenuBar standard_menu_bar(std::string_view product_name);

}  // namespace mac::gui
