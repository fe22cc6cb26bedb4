/*
 * Turns the C argument array into a vector without the program's name and starts the desktop with
 * it.
 */
#include "app/lib/module_entry.hpp"

#include <string>
#include <type_traits>
#include <vector>

#include "app/lib/desktop.hpp"

static_assert(std::is_same_v<decltype(pelorin_run_desktop), app::lib::DesktopEntry>);

extern "C" void pelorin_run_desktop(int argc, char** argv) {
  // With argc 0 the range is empty, not one that starts past its end.
  app::lib::run_desktop(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
