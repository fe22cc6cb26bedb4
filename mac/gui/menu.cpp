/*
 * Builds the default menu bar as plain data. Three small helpers fill in just the fields that a
 * kind of item needs and leave the rest at their defaults, so the items here carry no id and start
 * enabled.
 */
#include "mac/gui/menu.hpp"

namespace mac::gui {
namespace {

MenuItem item(MenuItem::Kind kind, std::string title, std::string accelerator = {}) {
  return {.kind = kind, .title = std::move(title), .accelerator = std::move(accelerator)};
}

MenuItem separator() { return {.kind = MenuItem::Kind::separator}; }

MenuItem submenu(std::string title, std::vector<MenuItem> items) {
  return {.kind = MenuItem::Kind::submenu, .title = std::move(title), .items = std::move(items)};
}

}  // namespace

MenuBar standard_menu_bar(std::string_view product_name) {
  // A std::string, so that + can join it to the literals: "Demo" gives a first menu titled "Demo"
  // with "About Demo" and "Quit Demo".
  const std::string name(product_name);
  using Kind = MenuItem::Kind;
  return {.entries = {
              submenu(name, {item(Kind::about, "About " + name), separator(), item(Kind::quit, "Quit " + name, "<Primary>q")}),
              // The web view answers the editing keys itself: accelerators here would take them from the page.
              submenu("Edit", {item(Kind::undo, "Undo"), item(Kind::redo, "Redo"), separator(), item(Kind::cut, "Cut"),
                               item(Kind::copy, "Copy"), item(Kind::paste, "Paste"), item(Kind::select_all, "Select All")}),
              submenu("Window", {item(Kind::minimize, "Minimize"), item(Kind::close_window, "Close Window")}),
          }};
}

}  // namespace mac::gui
