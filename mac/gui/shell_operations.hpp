#pragma once
// The shell's own operations that a granted page may call ("shell:" names, see bridge_script.hpp):
// only those that the front end uses are built; every other "shell:" name is refused.
#include <string_view>

#include "mac/gui/command_call.hpp"
#include "mac/gui/opener.hpp"

namespace mac::gui {

struct AppInfo;

bool is_shell_operation(std::string_view name);
void answer_shell_operation(const CommandCall& call, const AppInfo& info, Opener& opener);

}  // namespace mac::gui
