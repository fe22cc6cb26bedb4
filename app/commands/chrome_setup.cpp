/*
 * Runs the browser helper's installer with the user's consent and reports the outcome.
 * setup_chrome leads the sequence: a confirmation, a search for Node, the installer run, then a
 * dialog with the remaining manual steps. Dialogs belong to the main thread, while the search and
 * the run block and are handed to worker threads. Each step starts only when the one before it
 * succeeded, and failures come back as text for the caller.
 */
#include "app/commands/chrome_setup.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "app/commands/main_thread_answer.hpp"
#include "app/service/paths.hpp"
#include "base/async/blocking.hpp"
#include "base/env/environment.hpp"
#include "base/os_error.hpp"
#include "base/process/run.hpp"
#include "base/try.hpp"
#include "base/text/utf8.hpp"
#include "pi/agentd/node.hpp"

namespace app::commands {
namespace {

const mac::gui::MessageDialog kConfirmation{
    .title = "Set up signed-in Chrome?",
    .message = "Install the Chrome helper and the standalone Pi extension for this Mac user. Finder will show the "
               "Pelorin folder. You choose which tabs to share in Chrome. Shared page text goes to your chat and "
               "its model.",
    .kind = mac::gui::MessageKind::info,
    .confirm_label = "Set up",
    .cancel_label = "Cancel"};

const mac::gui::MessageDialog kLoadInstructions{
    .title = "Load Pelorin in Chrome",
    .message = "In your intended Chrome profile, open chrome://extensions and enable Developer mode. Choose Load "
               "unpacked and select the Pelorin folder shown in Finder. If already installed, click Reload.\n\n"
               "Ask the chat to connect with pelorin_chrome. On your tab, click the Pelorin extension, verify your "
               "profile email and enter the chat code. Restart standalone Pi to see the tool.",
    .kind = mac::gui::MessageKind::info};

// Returning the unexpected itself lets functions with different success types use the same
// failure.
std::unexpected<std::string> cannot_run(const std::string& why) { return std::unexpected("Could not run Chrome setup: " + why); }

// Only the Resources' own file is run: a relative path would name whatever file of that name lies in
// the folder the application happens to run in.
std::expected<std::filesystem::path, std::string> installer(const Settings& settings) {
  // A configured path takes precedence over the bundled script, and both go through the checks
  // below.
  auto script = settings.chrome_installer.empty() ? service::resource_path(kChromeInstaller) : settings.chrome_installer;
  if (!script.is_absolute()) return cannot_run("the application's Resources folder is unknown");
  struct stat info {};
  // stat follows symbolic links, so a link to a regular file is accepted while a folder is refused
  // below.
  if (::stat(script.c_str(), &info) != 0) return cannot_run(base::os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return cannot_run(script.string() + " is not a file");
  return script;
}

std::expected<void, std::string> run_installer(const std::filesystem::path& node, const Settings& settings) {
  const auto script = TRY(installer(settings));
  base::process::Command command;
  command.program = node;
  command.arguments = {script.string(), "--pi", "--reveal"};
  command.environment = base::env::current_environment();
  // Its own group, so that stopping it at the limit also stops what it started.
  command.own_process_group = true;
  auto ran = base::process::run(std::move(command), {.timeout = settings.chrome_limit, .output = 1024 * 1024});
  if (!ran) {
    // A timeout gets its own text, because it is this code's limit that ended the run rather than
    // an operating system error.
    if (ran.error().kind == base::process::RunFailure::Kind::timed_out) return std::unexpected(std::string("Chrome setup timed out"));
    return cannot_run(base::os_error_text(ran.error().error));
  }
  // The program ran but reported failure, so the reason is taken from its standard error.
  if (!ran->status.success()) return std::unexpected("Chrome setup failed. " + chrome_failure_reason(ran->err));
  return {};
}

}  // namespace

std::string chrome_failure_reason(std::string_view standard_error) {
  // The lines below are views into this string, so it must outlive the loop. Lossy decoding keeps
  // bytes that aren't valid UTF-8 from spoiling the answer.
  const std::string text = base::text::decode_utf8_lossy(standard_error);
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // The last line may lack a newline. The remainder then becomes empty, which ends the loop
    // after that line has been checked.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The first match wins. From "notice\nError: no space\r\n" the result is "Error: no space",
    // without the carriage return.
    if (line.starts_with("Error:")) return std::string(line);
  }
  return "Check that Pi and Chrome can be installed for this user.";
}

boost::asio::awaitable<Answer> setup_chrome(Task call) {
  const auto agreed = co_await main_thread_answer<bool>(
      call.desktop.application, [](mac::gui::Application& shell, std::function<void(bool)> answer) {
        shell.dialogs().message(kConfirmation, std::move(answer));
      });
  // A missing answer counts as a refusal. Declining isn't a failure: the command answers JSON
  // null, just as it does after a completed setup.
  if (!agreed.value_or(false)) co_return "null";
  auto node = co_await base::async::run_blocking([] { return pi::agentd::find_node(); });
  // Two layers can fail: the outer one is the blocking call itself, the inner one is the search
  // for Node. Both must be checked before the path is used.
  if (!node) co_return std::unexpected(std::move(node.error().message));
  if (!*node) co_return std::unexpected(std::move(node->error()));
  const auto settings = call.desktop.settings;
  // The lambda refers to node and settings in this coroutine's frame, so both must live until the
  // installer has finished. Awaiting the call here keeps them in scope.
  auto installed = co_await base::async::run_blocking(base::async::child_process_pool(), [&node, &settings] { return run_installer(**node, *settings); });
  if (!installed) co_return std::unexpected(std::move(installed.error().message));
  if (!*installed) co_return std::unexpected(std::move(installed->error()));
  // The instructions need no answer, so no callback is given and the command doesn't wait for the
  // user to close them.
  call.desktop.application.on_main_thread(
      [](mac::gui::Application& shell) { shell.dialogs().message(kLoadInstructions, nullptr); });
  co_return "null";
}

}  // namespace app::commands
