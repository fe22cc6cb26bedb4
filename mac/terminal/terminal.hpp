#pragma once
// Opens a script in a new terminal window, where it runs on its own: the caller learns only whether a
// terminal was asked to run it, never how the script ends. A Mac hands the file to Terminal through
// `open`; elsewhere the desktop's terminal emulator runs it.
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

namespace mac::terminal {

enum class Form {
  // "<program> -a Terminal <script>", waited for: it ends once Terminal has been asked to open the
  // file, and fails with its exit status.
  open_with_terminal,
  // "<program> -e <script>", started detached: the emulator's window lives as long as the script, so
  // success is that it started.
  emulator,
};

struct Settings {
#ifdef __APPLE__
  Form form = Form::open_with_terminal;
  std::filesystem::path program = "/usr/bin/open";
#else
  Form form = Form::emulator;
  std::filesystem::path program = "/usr/bin/x-terminal-emulator";
#endif
  // The most the Mac's `open` may take; it normally answers at once.
  std::chrono::milliseconds open_limit{60'000};
};

// Blocking. Fails with "Could not open Terminal: <why>": the system's error when the program cannot
// be started, "exit status: <code>" (or the signal) when `open` fails.
std::expected<void, std::string> open_script(const Settings& settings, const std::filesystem::path& script);

}  // namespace mac::terminal
