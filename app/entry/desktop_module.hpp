#pragma once
// The desktop role, from the module built into the executable: its bytes go into an anonymous
// in-memory file, which the dynamic loader opens, and its entry runs. Only this role pays for loading
// and relocating the GUI libraries; the executable stays one file.
namespace app::entry {

// Never returns: the desktop ends the process, and a module that cannot be loaded ends it with the
// desktop's start failure.
[[noreturn]] void run_desktop_module(int argc, char** argv);

}  // namespace app::entry
