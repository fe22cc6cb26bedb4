/*
 * Runs one git command as a child process and reports it as JSON. The command is built from a
 * filtered environment and fixed leading options, run on a blocking pool while the coroutine
 * waits, and its two output streams are then cut to the limit and decoded. Only a run that could
 * not take place becomes an ApiError; a time-out or a failing git is an ordinary answer.
 */
#include "relay/code/git.hpp"

#include <nlohmann/json.hpp>

#include "base/async/blocking.hpp"
#include "base/env/environment.hpp"
#include "base/os_error.hpp"
#include "base/process/run.hpp"
#include "base/text/utf8.hpp"
#include "relay/code/errors.hpp"

namespace relay::code {

namespace {

base::env::Environment git_environment() {
  base::env::Environment environment;
  // Inherited variables such as GIT_DIR or GIT_WORK_TREE would point git at a repository other
  // than the folder's.
  for (auto& [name, value] : base::env::current_environment())
    if (!name.starts_with("GIT_")) environment.emplace_back(std::move(name), std::move(value));
  environment.emplace_back("GIT_CONFIG_NOSYSTEM", "1");
  // Without a terminal prompt, a command that wants credentials fails instead of waiting for
  // input.
  environment.emplace_back("GIT_TERMINAL_PROMPT", "0");
  // Keeps commands such as status from taking the index lock for a mere refresh, which could get
  // in the way of another git in the same folder.
  environment.emplace_back("GIT_OPTIONAL_LOCKS", "0");
  return environment;
}

base::process::Command git_command(const std::string& folder, std::vector<std::string> arguments) {
  // These are options of git itself and must stand before the subcommand.
  std::vector<std::string> argv = {"--no-pager", "-c", "core.fsmonitor=false", "-C", folder};
  const bool diff = !arguments.empty() && arguments.front() == "diff";
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    argv.push_back(std::move(arguments[i]));
    // This is an option of diff, so it goes right after the subcommand: {"diff", "--stat"} becomes
    // diff --no-textconv --stat.
    if (diff && i == 0) argv.push_back("--no-textconv");
  }
  return {.program = "git",
          .arguments = std::move(argv),
          .environment = git_environment(),
          .working_directory = std::nullopt,
          .own_process_group = false,
          .stdin_stream = base::process::Redirect::null(),
          .stdout_stream = base::process::Redirect::pipe(),
          .stderr_stream = base::process::Redirect::pipe(),
          .extra_descriptors = {}};
}

std::string cut(std::string text) {
  // The cut counts bytes and can split a character, so decoding comes after it; the JSON text
  // needs valid UTF-8.
  if (text.size() > kGitOutputLimit) text.resize(kGitOutputLimit);
  return base::text::decode_utf8_lossy(text);
}

}  // namespace

boost::asio::awaitable<std::expected<nlohmann::json, ApiError>> git(std::string folder, std::vector<std::string> arguments) {
  auto command = git_command(folder, std::move(arguments));
  // One byte over the cut tells whether the output was longer than it.
  const base::process::RunLimits limits{.timeout = kGitDeadline, .output = kGitOutputLimit + 1};
  // Named rather than a temporary inside co_await: g++ 12 destroys such temporaries twice.
  auto job = [command = std::move(command), limits]() mutable { return base::process::run(std::move(command), limits); };
  auto ran = co_await base::async::run_blocking(base::async::child_process_pool(), std::move(job));
  // The outer result is the pool's, the inner one the process run's; both must be tested before
  // the output is read.
  if (!ran) co_return std::unexpected(workspace_unavailable(ran.error().message));
  if (!*ran) {
    const auto& failure = ran->error();
    if (failure.kind == base::process::RunFailure::Kind::timed_out)
    {
      // Output collected before the deadline is not passed on.
      nlohmann::json overrun = {{"error", "git timed out"}, {"output", ""}, {"success", false}, {"truncated", false}};
      co_return overrun;
    }
    co_return std::unexpected(workspace_unavailable(base::os_error_text(failure.error)));
  }
  auto& output = **ran;
  // Measured before the output is moved away below. It speaks of standard output only: 262,145
  // bytes count as truncated, 262,144 do not, and a long error text is cut without a mark.
  const bool truncated = output.out.size() > kGitOutputLimit;
  nlohmann::json probe = {{"error", cut(std::move(output.err))},
                          {"output", cut(std::move(output.out))},
                          {"success", output.status.success()},
                          {"truncated", truncated}};
  co_return probe;
}

}  // namespace relay::code
