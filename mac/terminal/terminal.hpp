#pragma once
// Opens a new terminal window, either in a folder or running a script on its own: the caller learns only
// whether a terminal was asked to open it, never how the window or the script ends. A Mac hands the
// folder or the file to Terminal through `open`; elsewhere the desktop's terminal emulator is started.
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

namespace mac::terminal {

enum class Form {
  // "<program> -a Terminal <folder or script>", waited for: it ends once Terminal has been asked to
  // open it, and fails with its exit status.
  open_with_terminal,
  // "<program>" in the folder, or "<program> -e <script>", started detached: the emulator's window
  // lives as long as its shell or the script, so success is that it started.
  emulator,
};

struct Settings {
  // An absolute path: a program of that name found on the search path is not the one meant.
#ifdef __APPLE__
  Form form = Form::open_with_terminal;
  std::filesystem::path program = "/usr/bin/open";
#else
  Form form = Form::emulator;
  std::filesystem::path program = "/usr/bin/x-terminal-emulator";
#endif
  // The most `open` may take; it normally answers at once. At the limit it is stopped.
  std::chrono::milliseconds open_limit{10'000};
};

// Blocking. Both fail with "Could not open Terminal: <why>": the system's error when the program cannot
// be started, "exit status: <code>" (or the signal) when `open` fails, "timed out" at the limit.
std::expected<void, std::string> open_folder(const Settings& settings, const std::filesystem::path& folder);
std::expected<void, std::string> open_script(const Settings& settings, const std::filesystem::path& script);

}  // namespace mac::terminal
