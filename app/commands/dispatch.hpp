#pragma once
// The one handler of the pages' calls to the program: it finds the command by its exact name (any other
// name is left to the shell, which answers "Command {} not found"), runs an at-once body before it
// returns and a task body as a detached task on the shared runtime, and answers the call once.
#include "app/commands/command.hpp"
#include "mac/gui/command_call.hpp"

namespace app::commands {

// The handler for `application`, which must outlive it.
mac::gui::CommandHandler dispatcher(mac::gui::Application& application, Desktop desktop);

}  // namespace app::commands
