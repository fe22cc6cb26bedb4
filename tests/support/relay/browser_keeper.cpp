/*
 * Builds the commands that start the browser's keeper and its one-message client, and runs them as
 * the test's own user or, through setpriv, as user 65534. The helper programs are looked up beside
 * the running test executable. OtherUsersKeeper joins these pieces: it opens up a temporary
 * folder, spawns the keeper there as the other user and hands it over once its socket exists.
 */
#include "tests/support/relay/browser_keeper.hpp"

#include <unistd.h>

#include <utility>

#include "base/env/environment.hpp"
#include "base/process/run.hpp"
#include "relay/browser/keeper/run.hpp"
#include "tests/support/base/eventually.hpp"

namespace test_support {

namespace fs = std::filesystem;

namespace {

// Goes by the real path of the running executable, so the working directory does not matter: a
// test at /b/tests/x finds /b/tests/browser_keeper.
fs::path beside_tests(const char* name) { return fs::read_symlink("/proc/self/exe").parent_path() / name; }

}  // namespace

fs::path browser_keeper_program() { return beside_tests("browser_keeper"); }
fs::path pipe_browser_program() { return beside_tests("pipe_browser"); }
fs::path devtools_call_program() { return beside_tests("devtools_call"); }

relay::browser::BrowserSettings browser_settings() {
  relay::browser::BrowserSettings settings;
  settings.keeper_program = browser_keeper_program();
  return settings;
}

base::process::Command keeper_command(const fs::path& socket, const fs::path& browser, std::vector<std::string> arguments) {
  base::process::Command command;
  command.program = browser_keeper_program();
  command.arguments = {std::string(relay::browser::keeper::kRole), socket.string(), browser.string()};
  for (auto& argument : arguments) command.arguments.push_back(std::move(argument));
  command.environment = base::env::current_environment();
  command.own_process_group = true;
  command.stdout_stream = base::process::Redirect::null();
  return command;
}

bool can_run_as_other_user() { return ::geteuid() == 0; }

// Rewrites only the program and its arguments, so the environment, redirects and process group set
// on the command carry over. Without --clear-groups the process would keep the supplementary
// groups of root.
base::process::Command as_other_user(base::process::Command command) {
  std::vector<std::string> arguments = {"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                        command.program.string()};
  for (auto& argument : command.arguments) arguments.push_back(std::move(argument));
  command.program = "/usr/bin/setpriv";
  command.arguments = std::move(arguments);
  return command;
}

CallOutcome devtools_call(const fs::path& socket, const std::string& message, bool as_other) {
  base::process::Command command;
  command.program = devtools_call_program();
  command.arguments = {socket.string(), message};
  command.environment = base::env::current_environment();
  const auto ran = base::process::run(as_other ? as_other_user(std::move(command)) : std::move(command));
  // The default status of -1 tells a client that could not be run from one that ran and reported a
  // failure.
  if (!ran) return {};
  auto answer = ran->out;
  if (answer.ends_with('\n')) answer.pop_back();
  return {ran->status.code, std::move(answer)};
}

std::expected<OtherUsersKeeper, std::string> OtherUsersKeeper::start() {
  OtherUsersKeeper keeper;
  keeper.folder_ = std::make_unique<TempDir>();
  const auto open = *keeper.folder_ / "open";
  fs::create_directories(open);
  // Mode 0711 lets the other user pass through the outer folder without listing it; 0777 on the
  // inner one lets that user create the socket. Set explicitly, the modes are not narrowed by the
  // umask.
  fs::permissions(keeper.folder_->path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(open, fs::perms::all);
  keeper.socket_ = open / "devtools.sock";
  auto started = base::process::spawn(as_other_user(keeper_command(keeper.socket_, pipe_browser_program())));
  if (!started) return std::unexpected("the other user's keeper did not start: " + started.error().message());
  keeper.keeper_.emplace(std::move(*started));
  if (!eventually([&] { return fs::exists(keeper.socket_); })) return std::unexpected(std::string("no socket came"));
  return keeper;
}

}  // namespace test_support
