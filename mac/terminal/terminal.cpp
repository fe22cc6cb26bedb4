/*
 * Opens a folder or a script in a terminal, in the form the settings choose. One form runs the
 * program to its end under a time limit and judges it by its exit status; the other starts it
 * detached and can report only a failed start. Failures of both go through `refusal`, which gives
 * them the same opening words.
 */
#include "mac/terminal/terminal.hpp"

#include <fmt/format.h>

#include "base/env/environment.hpp"
#include "base/os_error.hpp"
#include "base/process/detached.hpp"
#include "base/process/exit_text.hpp"
#include "base/process/run.hpp"

namespace mac::terminal {

namespace {

std::unexpected<std::string> refusal(const std::string& why) {
  return std::unexpected(fmt::format("Could not open Terminal: {}", why));
}

// Shared by both forms; a caller that needs a working directory or redirected streams sets them on
// the result.
base::process::Command command(const Settings& settings, std::vector<std::string> arguments) {
  base::process::Command command;
  command.program = settings.program;
  command.arguments = std::move(arguments);
  // The terminal needs the user's session (its display, its locale) to show a window at all.
  command.environment = base::env::current_environment();
  return command;
}

std::expected<void, std::string> ask_terminal(const Settings& settings, const std::filesystem::path& target) {
  // What `open` writes is never shown; a little is kept so that a chatty one cannot fill memory.
  auto ran = base::process::run(command(settings, {"-a", "Terminal", target.string()}),
                                {.timeout = settings.open_limit, .output = 64 * 1024});
  // Without a result there is no exit status to look at. The time-out is picked out first because
  // it has its own wording; other failures are told by their system error.
  if (!ran) {
    if (ran.error().kind == base::process::RunFailure::Kind::timed_out) return refusal("timed out");
    return refusal(base::os_error_text(ran.error().error));
  }
  // The program ran to its end here, but a failing status still means that the target was not
  // opened.
  if (!ran->status.success()) return refusal(base::process::exit_status_text(ran->status));
  return {};
}

std::expected<void, std::string> start_emulator(const base::process::Command& emulator) {
  if (auto started = base::process::spawn_detached(emulator); !started) return refusal(base::os_error_text(started.error()));
  return {};
}

}  // namespace

std::expected<void, std::string> open_folder(const Settings& settings, const std::filesystem::path& folder) {
  // The folder travels as the last argument, just as a script does, so one function serves both.
  if (settings.form == Form::open_with_terminal) return ask_terminal(settings, folder);
  auto emulator = command(settings, {});
  // The emulator is given no arguments, so its working directory alone decides which folder the
  // window opens in.
  emulator.working_directory = folder;
  // Nothing here reads the output of a detached emulator, so both streams are discarded.
  emulator.stdout_stream = base::process::Redirect::null();
  emulator.stderr_stream = base::process::Redirect::null();
  return start_emulator(emulator);
}

std::expected<void, std::string> open_script(const Settings& settings, const std::filesystem::path& script) {
  if (settings.form == Form::open_with_terminal) return ask_terminal(settings, script);
  return start_emulator(command(settings, {"-e", script.string()}));
}

}  // namespace mac::terminal
