/*
 * Builds one command from the settings and runs it in one of two ways: an emulator is started and
 * left alone, while the opener is waited for and its exit judged. Every failure goes through
 * refusal(), which gives the texts their common start.
 */
#include "app/commands/terminal_opener.hpp"

#include "base/env/environment.hpp"
#include "base/os_error.hpp"
#include "base/process/detached.hpp"
#include "base/process/run.hpp"

namespace app::commands {
namespace {

std::unexpected<std::string> refusal(const std::string& why) { return std::unexpected("Could not open Terminal: " + why); }

// The signal is looked at first: a program ended by signal 9 gives "signal: 9", one that returned
// 1 gives "exit status: 1".
std::string exit_text(const base::process::ExitStatus& status) {
  if (status.signal != 0) return "signal: " + std::to_string(status.signal);
  return "exit status: " + std::to_string(status.code);
}

}  // namespace

std::expected<void, std::string> open_in_terminal(const TerminalSettings& settings, const std::filesystem::path& folder) {
  base::process::Command command;
  command.program = settings.program;
  // The terminal needs the user's session (its display, its locale) to show a window at all.
  command.environment = base::env::current_environment();
  if (settings.form == TerminalSettings::Form::emulator) {
    command.working_directory = folder;
    // Nobody reads the output of a detached program, so it is discarded.
    command.stdout_stream = base::process::Redirect::null();
    command.stderr_stream = base::process::Redirect::null();
    if (auto started = base::process::spawn_detached(command); !started) return refusal(base::os_error_text(started.error()));
    return {};
  }
  // The folder is an argument of its own, so spaces in its name do not split it.
  command.arguments = {"-a", "Terminal", folder.string()};
  auto ran = base::process::run(std::move(command), {.timeout = settings.open_limit, .output = 64 * 1024});
  if (!ran) {
    if (ran.error().kind == base::process::RunFailure::Kind::timed_out) return refusal("timed out");
    return refusal(base::os_error_text(ran.error().error));
  }
  if (!ran->status.success()) return refusal(exit_text(ran->status));
  return {};
}

}  // namespace app::commands
