#include "mac/terminal/terminal.hpp"

#include <fmt/format.h>

#include "base/env/environment.hpp"
#include "base/os_error.hpp"
#include "base/process/detached.hpp"
#include "base/process/exit_text.hpp"
#include "base/process/run.hpp"

namespace mac::terminal {

namespace {

std::string refusal(const std::string& why) { return fmt::format("Could not open Terminal: {}", why); }

base::process::Command command(const Settings& settings, std::vector<std::string> arguments) {
  base::process::Command command;
  command.program = settings.program;
  command.arguments = std::move(arguments);
  // The terminal needs the user's session (its display, its locale) to show a window at all.
  command.environment = base::env::current_environment();
  return command;
}

std::expected<void, std::string> open_with_terminal(const Settings& settings, const std::filesystem::path& script) {
  auto ran =
      base::process::run(command(settings, {"-a", "Terminal", script.string()}), {.timeout = settings.open_limit});
  if (!ran) {
    if (ran.error().kind == base::process::RunFailure::Kind::timed_out) return std::unexpected(refusal("timed out"));
    return std::unexpected(refusal(base::os_error_text(ran.error().error)));
  }
  if (!ran->status.success()) return std::unexpected(refusal(base::process::exit_status_text(ran->status)));
  return {};
}

std::expected<void, std::string> start_emulator(const Settings& settings, const std::filesystem::path& script) {
  auto started = base::process::spawn_detached(command(settings, {"-e", script.string()}));
  if (!started) return std::unexpected(refusal(base::os_error_text(started.error())));
  return {};
}

}  // namespace

std::expected<void, std::string> open_script(const Settings& settings, const std::filesystem::path& script) {
  switch (settings.form) {
    case Form::open_with_terminal:
      return open_with_terminal(settings, script);
    case Form::emulator:
      return start_emulator(settings, script);
  }
  return std::unexpected(refusal("no terminal"));
}

}  // namespace mac::terminal
