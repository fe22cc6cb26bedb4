#pragma once
// Opens a folder in a terminal window. A Mac asks Terminal through `open`, which returns once Terminal
// has the folder; here the desktop's terminal emulator is started detached in the folder, and stays as
// long as its window does, so success is that it started.
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

namespace app::commands {

struct TerminalSettings {
  enum class Form {
    open_with_terminal,  // "<program> -a Terminal <folder>", waited for up to open_limit
    emulator,            // "<program>" started detached with the folder as its working folder
  };
  Form form = Form::emulator;
  // An absolute path: a bare "open" found on the search path is not a file opener here.
  std::filesystem::path program = "/usr/bin/x-terminal-emulator";
  std::chrono::milliseconds open_limit{10'000};
};

// Blocking. Fails with "Could not open Terminal: <why>": the system's error, "exit status: <code>",
// or "timed out" (the opener is then stopped).
std::expected<void, std::string> open_in_terminal(const TerminalSettings& settings, const std::filesystem::path& folder);

}  // namespace app::commands
